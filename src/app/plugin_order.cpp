#include "app/lib.hpp"
#include "framework/plugins/dialog.hpp"
#include "framework/plugins/fs.hpp"
#include "framework/plugins/http.hpp"
#include "framework/plugins/opener.hpp"
#include "framework/plugins/os.hpp"
#include "framework/plugins/shell.hpp"
#include "framework/plugins/store.hpp"

namespace vantorlix {

// In exactly this order: the link opener (with its link-click handling on), the key-value store, native
// dialogs, HTTP for the page, file-system access, operating-system information, the shell. The framework adds
// its core plugins (app, event, path, window) by itself.
void register_plugins(framework::Builder& builder, const PluginOptions& options) {
    builder.plugin(framework::make_opener_plugin({.handle_links = true, .handler = options.open_handler}));
    // The game's folders belong to the download and the game: no store file may be written among them.
    builder.plugin(framework::make_store_plugin({.reserved = {{"game", "the game folder"}}}));
    builder.plugin(framework::make_dialog_plugin());
    builder.plugin(framework::make_http_plugin());
    builder.plugin(framework::make_fs_plugin());
    builder.plugin(framework::make_os_plugin());
    builder.plugin(framework::make_shell_plugin({.handler = options.open_handler}));
}

}  // namespace vantorlix
