#pragma once
// The application context: everything the application knows at build time, handed to the framework by value
// when it is built and never changed afterwards. Plain data; safe to read from any thread once built.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/assets.hpp"
#include "framework/semver.hpp"

namespace framework {

// 8 bits per channel, alpha not premultiplied.
struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

// One window to create at start-up. Defaults are the ordinary values of a window; the configuration sets
// what it needs.
struct WindowSettings {
    std::string label = "main";
    std::string url = "index.html";  // a page of the asset table
    std::string title;
    double width = 800;  // inner size, logical pixels
    double height = 600;
    std::optional<double> x, y;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool devtools = false;      // asked for by the configuration; the web view never enables them
    bool zoom_hotkeys = false;  // keyboard and wheel zoom
    bool drag_drop = true;      // the framework's own file-drop handling
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool incognito = false;
    bool use_https_scheme = false;
    // What the window and its web view show before the page has drawn; the system's theme when absent.
    std::optional<Color> background_color;
};

struct PackageInformation {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct ApplicationConfig {
    std::string product_name;
    std::string version;
    std::string identifier;  // names the per-user application-data folder
    std::vector<WindowSettings> windows;
    std::optional<std::string> csp;  // no policy when absent
    std::optional<std::string> dev_csp;
    std::string frontend_dist;  // relative to the configuration
    std::string dev_url;
    std::vector<std::string> bundle_icons;
    nlohmann::json plugins = nlohmann::json::object();  // settings handed to plugins by name
};

// An RGBA image, 8 bits per channel, rows top to bottom, alpha not premultiplied.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

// Grants and scopes in the framework's resolved form (filled in by the access-control layer).
struct AccessControl {
    nlohmann::json grants = nlohmann::json::array();
    nlohmann::json scopes = nlohmann::json::object();
};

struct ApplicationContext {
    ApplicationConfig config;
    PackageInformation package_info;
    Image default_window_icon;
    AccessControl access;
    AssetTable assets;
};

}  // namespace framework
