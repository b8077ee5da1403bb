// The opener's page script, run in a DOM (jsdom from the interface's own dependencies) with a recording
// bridge.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/plugins/opener.hpp"
#include "integration/process.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Clicks each case's element and prints, per case, whether the click was cancelled and what was invoked.
constexpr std::string_view kHarness = R"JS(
const fs = require("fs");
const { JSDOM, VirtualConsole } = require(process.argv[2]);
const cases = JSON.parse(fs.readFileSync(process.argv[4], "utf8"));
const dom = new JSDOM("<body></body>", { url: "http://app.localhost/index.html", runScripts: "outside-only",
                                         virtualConsole: new VirtualConsole() });
const w = dom.window;
const calls = [];
w.__VANTORLIX__ = { invoke: (cmd, args) => { calls.push({ cmd, args }); return Promise.resolve(null); } };
w.eval(fs.readFileSync(process.argv[3], "utf8"));
w.document.addEventListener("click", (e) => { if (e.target.dataset.pageHandles) e.preventDefault(); }, true);
const out = [];
for (const c of cases) {
  w.document.body.innerHTML = c.html;
  const target = w.document.querySelector("[data-click]");
  calls.length = 0;
  const event = new w.MouseEvent("click", { bubbles: true, cancelable: true, button: c.button || 0,
                                            ctrlKey: !!c.ctrl, shiftKey: !!c.shift });
  const notCancelled = target.dispatchEvent(event);
  out.push({ cancelled: !notCancelled, calls: calls.slice() });
}
console.log(JSON.stringify(out));
)JS";

// Each case builds one element and clicks it in a DOM running the opener's page script. The test
// then compares what reached the recording bridge, and whether the click was cancelled, with the
// case's expectation.
TEST(LinkClicks, LeavingLinksGoToTheOpenerAndEveryOtherClickStaysWithThePage) {
    const char* source = std::getenv("VANTORLIX_SOURCE_DIR");
    // With the variable unset the path is relative, jsdom is not found and the test skips.
    const fs::path jsdom = fs::path(source != nullptr ? source : "") / "web" / "node_modules" / "jsdom";
    if (!fs::exists(jsdom)) GTEST_SKIP() << "jsdom is not installed (run scripts/setup)";

    struct Case {
        const char* html;
        bool ctrl, shift;
        int button;
        const char* opened;  // null: left to the page
    };
    // As these cases lay out, an off-site http, https, mailto or tel link goes to the opener when
    // it has a target other than _self or the click holds Ctrl or Shift, and a click inside such a
    // link counts for the link. All of these stay with the page: a plain click without a target,
    // target _self, a relative or same-origin link, the ftp and javascript schemes, a middle
    // button, a click the page already cancelled, and an element outside any link.
    const Case cases[] = {
        {R"(<a data-click href="https://example.com/a" target="_blank">x</a>)", false, false, 0,
         "https://example.com/a"},
        {R"(<a data-click href="https://example.com/a" target="other">x</a>)", false, false, 0,
         "https://example.com/a"},
        {R"(<a data-click href="https://example.com/a">x</a>)", false, false, 0, nullptr},
        {R"(<a data-click href="https://example.com/a" target="_self">x</a>)", false, false, 0, nullptr},
        {R"(<a data-click href="https://example.com/a">x</a>)", true, false, 0, "https://example.com/a"},
        {R"(<a data-click href="http://example.com/b">x</a>)", false, true, 0, "http://example.com/b"},
        {R"(<a data-click href="mailto:team@example.com" target="_blank">x</a>)", false, false, 0,
         "mailto:team@example.com"},
        {R"(<a data-click href="tel:+331" target="_blank">x</a>)", false, false, 0, "tel:+331"},
        {R"(<a href="https://example.com/c" target="_blank"><span data-click>x</span></a>)", false, false, 0,
         "https://example.com/c"},
        {R"(<a data-click href="/settings" target="_blank">x</a>)", false, false, 0, nullptr},
        {R"(<a data-click href="http://app.localhost/x" target="_blank">x</a>)", true, false, 0, nullptr},
        {R"(<a data-click href="ftp://example.com/" target="_blank">x</a>)", false, false, 0, nullptr},
        {R"(<a data-click href="javascript:void 0" target="_blank">x</a>)", false, false, 0, nullptr},
        {R"(<a data-click href="https://example.com/a" target="_blank">x</a>)", false, false, 1, nullptr},
        {R"(<a data-click data-page-handles="1" href="https://example.com/a" target="_blank">x</a>)", false,
         false, 0, nullptr},
        {R"(<span data-click>no link</span>)", true, false, 0, nullptr},
    };
    // Only the page-side inputs go to the harness; the expected outcomes stay here.
    json table = json::array();
    for (const auto& c : cases)
        table.push_back({{"html", c.html}, {"ctrl", c.ctrl}, {"shift", c.shift}, {"button", c.button}});

    // Named by process id so that concurrent test processes do not share files.
    const fs::path dir = fs::temp_directory_path() / ("link-click-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "harness.js") << kHarness;
    std::ofstream(dir / "script.js") << framework::make_opener_plugin()->page_script();
    std::ofstream(dir / "cases.json") << table.dump();
    // node is found through env on the PATH. Its argv[2], argv[3] and argv[4] are the jsdom path,
    // the page script and the cases, in the order the harness reads them.
    auto result = vantorlix::testing::run_process({"/usr/bin/env", "node", (dir / "harness.js").string(),
                                                   jsdom.string(), (dir / "script.js").string(),
                                                   (dir / "cases.json").string()});
    // Removed before any assertion, since a failing ASSERT returns at once and would leave the
    // folder behind.
    fs::remove_all(dir);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto seen = json::parse(result.out);
    // One result per case, in the order of the table.
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto& c = cases[i];
        // An opened link means exactly one open_url call carrying the href as written; otherwise
        // no call at all.
        const json calls =
            c.opened == nullptr
                ? json::array()
                : json::array({{{"cmd", "plugin:opener|open_url"}, {"args", {{"url", c.opened}}}}});
        EXPECT_EQ(seen[i]["calls"], calls) << c.html;
        // A click the page handled itself stays cancelled by the page, not by the opener.
        if (std::string_view(c.html).find("data-page-handles") == std::string_view::npos) {
            // Otherwise the click is cancelled exactly when the opener took it.
            EXPECT_EQ(seen[i]["cancelled"], c.opened != nullptr) << c.html;
        }
    }
}

}  // namespace
