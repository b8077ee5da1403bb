/*
 * Shows GTK message and file-chooser dialogs for the "dialog" plugin and answers each invoke once
 * its dialog reports a response. handle() builds the dialog, moves the invoke into a heap Pending
 * record, releases that record to the "response" signal and returns at once. on_response takes the
 * record back, turns the response into the answer, destroys the dialog and resolves. Optional
 * arguments are read leniently: a missing or wrongly typed one falls back to its default, and only
 * a message command's "message" is required.
 */
#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "framework/glib_handle.hpp"
#include "framework/plugins/dialog.hpp"

namespace framework {

namespace {

using nlohmann::json;

// A byte body or a JSON value that is not an object reads as an empty object, so every optional
// argument then takes its default.
const json& arguments(const Invoke& invoke) {
    static const json no_arguments = json::object();
    const auto* args = std::get_if<json>(&invoke.args());
    return args != nullptr && args->is_object() ? *args : no_arguments;
}

// Gives nothing both for a missing key and for a value that is not a string; callers cannot tell
// the two apart.
std::optional<std::string> text_arg(const Invoke& invoke, const char* key) {
    const auto& args = arguments(invoke);
    auto found = args.find(key);
    if (found == args.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// True only for a present JSON true; the string "true" or the number 1 counts as false.
bool flag_arg(const Invoke& invoke, const char* key) {
    const auto& args = arguments(invoke);
    auto found = args.find(key);
    return found != args.end() && found->is_boolean() && found->get<bool>();
}

// A list of file names as the file chooser gives it: the list and every name in it are the caller's.
void free_file_names(GSList* names) {
    g_slist_free_full(names, g_free);
}

// The invoke waits beside its dialog and is answered from the dialog's "response".
struct Pending {
    // Moved in from handle(); resolving it is the last step of on_response.
    Invoke invoke;
    // Kept as an owned string because the response arrives after handle() has returned.
    std::string command;
};

// Any other kind, or none at all, gives the info style.
GtkMessageType message_type(const Invoke& invoke) {
    const auto kind = text_arg(invoke, "kind").value_or("info");
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    // Takes back ownership of the record released in handle() and frees it when this function
    // returns.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    // Closing the window, "No" and "Cancel" all count as not accepted.
    const bool accepted =
        response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES || response == GTK_RESPONSE_ACCEPT;
    // "message" always answers null, and a cancelled open or save answers null too.
    json answer = nullptr;
    // ask and confirm answer a boolean: true for Yes or OK, false for anything else.
    if (pending->command == "ask" || pending->command == "confirm") {
        answer = accepted;
    } else if ((pending->command == "open" || pending->command == "save") && accepted) {
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        const glib::GHandle<GSList, free_file_names> files(gtk_file_chooser_get_filenames(chooser));
        json paths = json::array();
        for (GSList* item = files.get(); item != nullptr; item = item->next) {
            paths.push_back(static_cast<const char*>(item->data));
        }
        // Only open with "multiple" answers the whole list; otherwise the first path is the
        // answer, or null when the list is empty.
        const bool many = pending->command == "open" && flag_arg(pending->invoke, "multiple");
        answer = many ? paths : (paths.empty() ? json(nullptr) : paths.front());
    }
    // The chosen file names were read above, while the chooser still existed.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    std::move(pending->invoke).resolve(std::move(answer));
}

// The window has no parent and is created with no buttons; each command adds its own. The text
// goes through "%s", so a "%" in the message is shown as written.
GtkWidget* message_dialog(const Invoke& invoke, std::string_view command) {
    const auto message = text_arg(invoke, "message").value_or("");
    auto* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(invoke), GTK_BUTTONS_NONE,
                                          "%s", message.c_str());
    if (auto title = text_arg(invoke, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
    auto* box = GTK_DIALOG(dialog);
    if (command == "message") {
        gtk_dialog_add_button(box, text_arg(invoke, "okLabel").value_or("OK").c_str(), GTK_RESPONSE_OK);
    } else if (command == "ask") {
        gtk_dialog_add_button(box, text_arg(invoke, "noLabel").value_or("No").c_str(), GTK_RESPONSE_NO);
        gtk_dialog_add_button(box, text_arg(invoke, "yesLabel").value_or("Yes").c_str(), GTK_RESPONSE_YES);
    } else {
        gtk_dialog_add_button(box, text_arg(invoke, "cancelLabel").value_or("Cancel").c_str(),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(box, text_arg(invoke, "okLabel").value_or("OK").c_str(), GTK_RESPONSE_OK);
    }
    return dialog;
}

// Save never selects a folder or several files; open with "directory" selects a folder instead of
// a file.
GtkWidget* file_dialog(const Invoke& invoke, std::string_view command) {
    const bool save = command == "save";
    const bool folder = !save && flag_arg(invoke, "directory");
    const auto action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                        : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
    const auto title = text_arg(invoke, "title").value_or(save ? "Save" : "Open");
    auto* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                               save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, !save && flag_arg(invoke, "multiple") ? TRUE : FALSE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto path = text_arg(invoke, "defaultPath")) {
        // An existing folder becomes the starting folder. For save, any other path is split:
        // "/home/u/a.txt" starts in "/home/u" with the name "a.txt". For open, the file is
        // preselected.
        if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR) != FALSE) {
            gtk_file_chooser_set_current_folder(chooser, path->c_str());
        } else if (save) {
            const glib::GHandle<gchar, g_free> base(g_path_get_basename(path->c_str()));
            const glib::GHandle<gchar, g_free> dir(g_path_get_dirname(path->c_str()));
            gtk_file_chooser_set_current_folder(chooser, dir.get());
            gtk_file_chooser_set_current_name(chooser, base.get());
        } else {
            gtk_file_chooser_set_filename(chooser, path->c_str());
        }
    }
    const auto& args = arguments(invoke);
    if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
        // Entries that are not objects are skipped, and a missing name gives an empty one. Each
        // string extension "png" becomes the pattern "*.png", while "*" stays "*" and matches
        // every file.
        for (const auto& entry : *filters) {
            if (!entry.is_object()) continue;
            auto* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, entry.value("name", std::string()).c_str());
            for (const auto& extension : entry.value("extensions", json::array())) {
                if (!extension.is_string()) continue;
                const std::string pattern = "*." + extension.get<std::string>();
                gtk_file_filter_add_pattern(filter, extension == "*" ? "*" : pattern.c_str());
            }
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
    }
    return dialog;
}

class DialogPlugin final : public Plugin {
  public:
    [[nodiscard]] std::string_view name() const override { return "dialog"; }

    bool handle(std::string_view command, Invoke& invoke) override {
        // Any other command returns false, so the framework refuses it.
        const bool message = command == "message" || command == "ask" || command == "confirm";
        const bool file = command == "open" || command == "save";
        if (!message && !file) return false;
        // With no default display no dialog can be shown, so the invoke is rejected rather than
        // left waiting.
        if (gdk_display_get_default() == nullptr) {
            std::move(invoke).reject("dialogs need a display");
            return true;
        }
        // text_arg cannot say why the message is missing. read_string is called only for its
        // standard "invalid args" text about a missing or non-string "message".
        if (message && !text_arg(invoke, "message")) {
            auto refused = read_string(invoke, "message").error();
            std::move(invoke).reject(std::move(refused));
            return true;
        }
        GtkWidget* dialog = message ? message_dialog(invoke, command) : file_dialog(invoke, command);
        // Once moved from, the invoke is no longer pending, so it is not rejected here. release()
        // hands the record to the signal connection, and on_response reclaims it.
        auto pending = std::make_unique<Pending>(Pending{std::move(invoke), std::string(command)});
        g_signal_connect(dialog, "response", G_CALLBACK(&on_response), pending.release());
        gtk_widget_show_all(dialog);
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() {
    return std::make_unique<DialogPlugin>();
}

}  // namespace framework
