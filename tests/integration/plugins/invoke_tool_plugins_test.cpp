// tools/invoke speaks for window "main" on the application's own origin: the page's grants and the
// launcher's plugins decide exactly as they do for the page.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/plugins/launcher_app.hpp"
#include "integration/process.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Feeds eight JSON command lines to the invoke tool on standard input. Each answer line must
// repeat its cmd with the ok or err the page would get, and the save must reach the disk.
TEST(InvokeToolPlugins, GrantsAndPluginsDecideAsForThePage) {
    vantorlix::testing::DataHome home;
    fs::create_directories(home.game());
    const std::string game = home.game().string();
    // rid 1 is written in advance; the expected answers require the first load in the fresh
    // process to return 1.
    const std::string input =
        json{{"cmd", "plugin:store|load"}, {"args", {{"path", "settings.json"}, {"autoSave", true}}}}.dump() +
        "\n" +
        json{{"cmd", "plugin:store|set"}, {"args", {{"rid", 1}, {"key", "language"}, {"value", "fr"}}}}
            .dump() +
        "\n" + json{{"cmd", "plugin:store|save"}, {"args", {{"rid", 1}}}}.dump() + "\n" +
        json{{"cmd", "plugin:store|clear"}, {"args", {{"rid", 1}}}}.dump() + "\n" +
        json{{"cmd", "plugin:fs|exists"}, {"args", {{"path", game + "/"}}}}.dump() + "\n" +
        json{{"cmd", "plugin:fs|exists"}, {"args", {{"path", home.app_data().string()}}}}.dump() + "\n" +
        json{{"cmd", "plugin:opener|open_url"}, {"args", {{"url", "http://example.com/"}}}}.dump() + "\n" +
        json{{"cmd", "plugin:app|version"}}.dump() + "\n";
    // XDG_DATA_HOME is passed to the child explicitly, so the tool's data home is this test's
    // temporary root.
    auto result =
        vantorlix::testing::run_process({(vantorlix::testing::binary_dir() / "tools" / "invoke").string()},
                                        {{"XDG_DATA_HOME", home.root().string()}}, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<json> lines;
    std::istringstream out(result.out);
    // Every output line must be one JSON object; a line that is not JSON makes parse throw and
    // fails the test.
    for (std::string line; std::getline(out, line);)
        lines.push_back(json::parse(line));
    std::vector<json> expected = {
        {{"cmd", "plugin:store|load"}, {"ok", 1}},
        {{"cmd", "plugin:store|set"}, {"ok", nullptr}},
        {{"cmd", "plugin:store|save"}, {"ok", nullptr}},
        {{"cmd", "plugin:store|clear"}, {"err", "Command plugin:store|clear not allowed"}},
        {{"cmd", "plugin:fs|exists"}, {"ok", true}},
        {{"cmd", "plugin:fs|exists"}, {"err", "forbidden path: " + home.app_data().string()}},
        {{"cmd", "plugin:opener|open_url"}, {"err", "Not allowed to open url http://example.com/"}},
        {{"cmd", "plugin:app|version"}, {"ok", "0.3.1"}},
    };
    // A save writes on a worker, so its answer may come after later ones.
    const auto by_text = [](const json& a, const json& b) { return a.dump() < b.dump(); };
    // Both sides are sorted by their serialised text, so the comparison ignores order but not
    // content.
    std::ranges::sort(lines, by_text);
    std::ranges::sort(expected, by_text);
    EXPECT_EQ(lines, expected);
    // The saved file holds the set value with two-space indentation and no final newline, and the
    // refused clear left it in place.
    std::ifstream file(home.app_data() / "settings.json");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "{\n  \"language\": \"fr\"\n}");
}

}  // namespace
