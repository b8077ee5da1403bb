#pragma once
// The "opener" plugin: "plugin:opener|open_url" {url} hands an address allowed by the "opener" scope (entries
// {"url": WILDCARD}, where "*" matches any text) to the desktop's default handler and answers null. With link
// handling on, the page also hands it the clicks on links that would leave the application (see
// page_script()).

#include <memory>

#include "framework/plugin.hpp"
#include "framework/plugins/default_handler.hpp"

namespace framework {

struct OpenerOptions {
    bool handle_links = true;
    DefaultHandler handler = open_with_system_handler;  // tests record instead
};

std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options = {});

}  // namespace framework
