#include <webkit2/webkit2.h>

#include "framework/backend/gtk/gtk.impl.hpp"
#include "framework/protocol.hpp"

namespace framework::gtk {

namespace {

// The main frame and every subframe stay on the application's own origin, so every frame that can post a
// message is one of ours; links to other origins leave through the opener.
gboolean on_decide_policy(WebKitWebView* /*web_view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer /*data*/) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr ||
        !protocol::is_app_origin(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void keep_on_app_origin(WebKitWebView* web_view) {
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
}

}  // namespace framework::gtk
