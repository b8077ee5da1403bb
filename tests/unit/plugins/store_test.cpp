/*
 * Drives the store plugin the way a page would. start launches the application with the store
 * alone and every store command granted over a fresh data home. load opens a named document and
 * answers its numeric rid, and the other commands act on that rid. Documents are written as
 * two-space indented JSON objects that keep key order, on an explicit save, on an automatic save
 * after the debounce, or when the loop ends. The tests cover whole-file replacement, moving bad
 * files aside, keeping names inside the data folder, and a document that lives in memory while it
 * cannot be written.
 */
#include "framework/plugins/store.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "integration/page_driver.hpp"
#include "integration/plugins/launcher_app.hpp"
#include "support/small_disk.hpp"

namespace {

using nlohmann::json;
using vantorlix::testing::DataHome;
using vantorlix::testing::PageDriver;
using vantorlix::testing::SmallDisk;
namespace fs = std::filesystem;

// What a regular file holds; anything else reads as nothing (a pipe would wait for a writer).
std::string read(const fs::path& path) {
    // The error_code overload makes a missing or unreachable path read as empty instead of
    // throwing.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    // Binary, so the bytes compare exactly with what the store wrote.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets its own DataHome, and file is where load's default name lands.
class Store : public ::testing::Test {
  protected:
    // One run of the application with the store alone, every store command granted.
    std::unique_ptr<PageDriver> start(std::chrono::milliseconds debounce = std::chrono::milliseconds(100),
                                      std::vector<framework::ReservedFolder> reserved = {}) {
        // debounce is the wait after a change before the automatic save, and reserved lists the
        // folders that names may not lead into. The driver is returned by pointer, so a test ends
        // the run by leaving a scope, and that performs the end-of-loop save.
        framework::Builder builder;
        builder.plugin(framework::make_store_plugin({.debounce = debounce, .reserved = std::move(reserved)}));
        auto context = vantorlix::testing::main_window_context();
        context.config.identifier = "com.vantorlix-launcher.app";
        vantorlix::testing::grant(
            context, {"plugin:store|load", "plugin:store|keys", "plugin:store|get", "plugin:store|set",
                      "plugin:store|save", "plugin:store|delete", "plugin:store|clear", "plugin:store|reset",
                      "plugin:store|length", "plugin:store|entries"});
        return std::make_unique<PageDriver>(std::move(builder), std::move(context));
    }

    static json load(PageDriver& page, const char* name = "settings.json", bool auto_save = true) {
        // autoSave defaults to on, so a set is written once the debounce runs out.
        return page.call("plugin:store|load", {{"path", name}, {"autoSave", auto_save}});
    }

    // Waits, within a generous bound, for the file to hold `text`.
    bool file_becomes(const fs::path& path, const std::string& text) {
        // Up to 400 polls 25 ms apart, about 10 s.
        for (int i = 0; i < 400; ++i) {
            if (read(path) == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    DataHome home;
    fs::path file = home.app_data() / "settings.json";
};

// The exact bytes a save of the defaults produces: two-space indent, keys in the order they were
// set, and no trailing newline.
constexpr const char* kDefaults = R"({
  "language": "en",
  "betaMode": false,
  "betaToken": null,
  "resolution": 2,
  "hdMode": false
})";

TEST_F(Store, FirstStartWritesTheDefaultsOnceInTheirOrder) {
    {
        auto page = start();
        // With no file yet the load still succeeds, on an empty document.
        const auto rid = load(*page)["ok"];
        ASSERT_TRUE(rid.is_number());
        EXPECT_EQ(page->call("plugin:store|keys", {{"rid", rid}}), (json{{"ok", json::array()}}));
        const std::pair<const char*, json> defaults[] = {{"language", "en"},
                                                         {"betaMode", false},
                                                         {"betaToken", nullptr},
                                                         {"resolution", 2},
                                                         {"hdMode", false}};
        // Set one at a time in this order, which is the order they take in the file.
        for (const auto& [key, value] : defaults)
            page->call("plugin:store|set", {{"rid", rid}, {"key", key}, {"value", value}});
        EXPECT_EQ(page->call("plugin:store|save", {{"rid", rid}}), (json{{"ok", nullptr}}));
        EXPECT_EQ(read(file), kDefaults);
    }
    // The next start finds them, in the same order, and a change keeps each key in its place.
    auto page = start();
    const auto rid = load(*page)["ok"];
    EXPECT_EQ(page->call("plugin:store|keys", {{"rid", rid}}),
              (json{{"ok", {"language", "betaMode", "betaToken", "resolution", "hdMode"}}}));
    // get tells a stored null (exists true) from an absent key (exists false); both come with a
    // null value.
    EXPECT_EQ(page->call("plugin:store|get", {{"rid", rid}, {"key", "resolution"}}),
              (json{{"ok", {{"exists", true}, {"value", 2}}}}));
    EXPECT_EQ(page->call("plugin:store|get", {{"rid", rid}, {"key", "betaToken"}}),
              (json{{"ok", {{"exists", true}, {"value", nullptr}}}}));
    EXPECT_EQ(page->call("plugin:store|get", {{"rid", rid}, {"key", "missing"}}),
              (json{{"ok", {{"exists", false}, {"value", nullptr}}}}));
    page->call("plugin:store|set", {{"rid", rid}, {"key", "language"}, {"value", "fr"}});
    page->call("plugin:store|save", {{"rid", rid}});
    std::string expected = kDefaults;
    // "en" is four characters, and swapping in "fr" at the same place shows that the changed key
    // kept its position.
    expected.replace(expected.find("\"en\""), 4, "\"fr\"");
    EXPECT_EQ(read(file), expected);
}

TEST_F(Store, ChangesAreSavedAutomaticallyAndWhenTheLoopEnds) {
    {
        auto page = start();
        const auto rid = load(*page)["ok"];
        page->call("plugin:store|set", {{"rid", rid}, {"key", "language"}, {"value", "fr"}});
        page->call("plugin:store|set", {{"rid", rid}, {"key", "hdMode"}, {"value", true}});
        // No explicit save here: the 100 ms debounce writes both changes.
        EXPECT_TRUE(file_becomes(file, "{\n  \"language\": \"fr\",\n  \"hdMode\": true\n}")) << read(file);
    }
    // A debounce that never runs out within the test: only the end of the loop can write the change.
    {
        // A one-hour debounce, so nothing writes until the end of this scope ends the run.
        auto page = start(std::chrono::hours(1));
        const auto rid = load(*page)["ok"];
        page->call("plugin:store|set", {{"rid", rid}, {"key", "resolution"}, {"value", 3}});
        EXPECT_EQ(read(file), "{\n  \"language\": \"fr\",\n  \"hdMode\": true\n}");
    }
    // The new key is appended after the existing ones.
    EXPECT_EQ(read(file), "{\n  \"language\": \"fr\",\n  \"hdMode\": true,\n  \"resolution\": 3\n}");
}

TEST_F(Store, TheFileIsReplacedWholeNeverRewrittenInPlace) {
    auto page = start();
    const auto rid = load(*page)["ok"];
    page->call("plugin:store|set", {{"rid", rid}, {"key", "language"}, {"value", "en"}});
    page->call("plugin:store|save", {{"rid", rid}});
    // A second name for the first file keeps its bytes when the store writes a new one.
    fs::create_hard_link(file, home.app_data() / "before.json");
    page->call("plugin:store|set", {{"rid", rid}, {"key", "language"}, {"value", "fr"}});
    page->call("plugin:store|save", {{"rid", rid}});
    // Had the store rewritten settings.json in place, before.json would share that inode and read
    // "fr" too.
    EXPECT_EQ(read(home.app_data() / "before.json"), "{\n  \"language\": \"en\"\n}");
    EXPECT_EQ(read(file), "{\n  \"language\": \"fr\"\n}");
    // Only the two names remain: the save's temporary file is gone.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home.app_data()))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"before.json", "settings.json"}))
        << "a temporary file was left";
}

TEST_F(Store, AFileThatIsNotAJsonObjectIsKeptAside) {
    // A truncated object, an array, a string and an empty file; none of them is a JSON object.
    for (const char* corrupt : {"{\"language\": \"fr\",", "[1, 2]", "\"text\"", ""}) {
        fs::remove_all(home.app_data());
        fs::create_directories(home.app_data());
        std::ofstream(file) << corrupt;
        ::testing::internal::CaptureStderr();
        // Standard error is captured from before the start, so the load's message is caught.
        auto page = start();
        const auto rid = load(*page)["ok"];
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(rid.is_number()) << corrupt;
        EXPECT_EQ(page->call("plugin:store|keys", {{"rid", rid}}), (json{{"ok", json::array()}})) << corrupt;
        // The original name is free after the load. The bytes live on under one
        // settings.json.corrupt- name, and the message quotes that name.
        EXPECT_FALSE(fs::exists(file)) << corrupt;
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(home.app_data())) {
            if (entry.path().filename().string().starts_with("settings.json.corrupt-"))
                aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), 1U) << corrupt;
        EXPECT_EQ(read(aside.front()), corrupt);
        EXPECT_NE(err.find(aside.front().string()), std::string::npos) << err;
        // Saving afterwards writes a new settings.json and leaves the kept copy alone.
        page->call("plugin:store|set", {{"rid", rid}, {"key", "language"}, {"value", "en"}});
        page->call("plugin:store|save", {{"rid", rid}});
        EXPECT_EQ(read(aside.front()), corrupt) << "the kept copy was touched";
    }
}

// A document at the limit loads; one byte more and the file is kept aside whole, unparsed.
TEST_F(Store, AFileLongerThanTheLimitIsKeptAside) {
    // Builds an object of exactly size bytes: the 27-character head, size - 29 padding x's and the
    // two closing characters. For size 100 that is 71 x's.
    const auto document = [](std::size_t size) {
        const std::string head = "{\"language\": \"fr\", \"pad\": \"";
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    // At the limit, and one byte over.
    for (const std::size_t size : {framework::kMaxStoreFile, framework::kMaxStoreFile + 1}) {
        SCOPED_TRACE(size);
        fs::remove_all(home.app_data());
        fs::create_directories(home.app_data());
        std::ofstream(file) << document(size);
        ::testing::internal::CaptureStderr();
        // A one-minute debounce, and autoSave is off below, so what the test reads is what the
        // load left.
        auto page = start(std::chrono::minutes(1));
        const auto rid = load(*page, "settings.json", false)["ok"];
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(rid.is_number());
        const bool kept_aside = size > framework::kMaxStoreFile;
        EXPECT_EQ(page->call("plugin:store|get", {{"rid", rid}, {"key", "language"}})["ok"]["exists"],
                  !kept_aside);
        // Over the limit the file has been moved away, so reading it gives nothing.
        EXPECT_EQ(read(file), kept_aside ? "" : document(size));
        if (kept_aside) {
            EXPECT_NE(err.find("settings.json cannot be read: File too large (os error 27)"),
                      std::string::npos)
                << err;
            std::vector<fs::path> aside;
            for (const auto& entry : fs::directory_iterator(home.app_data())) {
                if (entry.path().filename().string().starts_with("settings.json.corrupt-"))
                    aside.push_back(entry.path());
            }
            ASSERT_EQ(aside.size(), 1U);
            EXPECT_EQ(read(aside.front()), document(size));
        }
    }
}

TEST_F(Store, NamesThatLeaveTheDataFolderAreRefused) {
    auto page = start();
    // A parent, an absolute path, a climb out through a subfolder, the empty name, the folder
    // itself in several spellings, and "./". Each one is refused.
    for (const char* name :
         {"../settings.json", "/tmp/settings.json", "a/../../settings.json", "", ".", "..", "a/..", "./"}) {
        const auto answer = load(*page, name);
        EXPECT_TRUE(answer.contains("err")) << '"' << name << "\": " << answer;
    }
    // Nothing landed above the data folder.
    EXPECT_FALSE(fs::exists(home.root() / "settings.json"));
    // A name that climbs but ends inside the folder is accepted, and it is stored as other.json in
    // the data folder itself.
    const auto rid = load(*page, "sub/../other.json")["ok"];
    ASSERT_TRUE(rid.is_number());
    page->call("plugin:store|save", {{"rid", rid}});
    // An empty document saves as "{}".
    EXPECT_EQ(read(home.app_data() / "other.json"), "{}");
}

TEST_F(Store, TheOtherOperations) {
    auto page = start();
    const auto rid = load(*page)["ok"];
    EXPECT_EQ(load(*page)["ok"], rid) << "a document already open is the same document";
    page->call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
    page->call("plugin:store|set", {{"rid", rid}, {"key", "b"}, {"value", {{"x", 1}}}});
    EXPECT_EQ(page->call("plugin:store|length", {{"rid", rid}}), (json{{"ok", 2}}));
    // entries come as [key, value] pairs in insertion order.
    const json entries = json::array({json::array({"a", 1}), json::array({"b", {{"x", 1}}})});
    EXPECT_EQ(page->call("plugin:store|entries", {{"rid", rid}}), (json{{"ok", entries}}));
    // delete answers whether the key was there: true the first time, false the second.
    EXPECT_EQ(page->call("plugin:store|delete", {{"rid", rid}, {"key", "a"}}), (json{{"ok", true}}));
    EXPECT_EQ(page->call("plugin:store|delete", {{"rid", rid}, {"key", "a"}}), (json{{"ok", false}}));
    EXPECT_EQ(page->call("plugin:store|clear", {{"rid", rid}}), (json{{"ok", nullptr}}));
    EXPECT_EQ(page->call("plugin:store|length", {{"rid", rid}}), (json{{"ok", 0}}));
    // An rid that no load handed out is an error.
    EXPECT_TRUE(page->call("plugin:store|get", {{"rid", 99}, {"key", "a"}}).contains("err"));
    EXPECT_EQ(page->call("plugin:store|set", {{"rid", rid}, {"key", "a"}}),
              (json{{"err",
                     "invalid args `value` for command `plugin:store|set`: command plugin:store|set missing "
                     "required key value"}}));
    // The automatic save writes the cleared document as an empty object.
    EXPECT_TRUE(file_becomes(file, "{}"));
}

TEST_F(Store, NamesAreFollowedThroughTheirLinksAndKeptOutOfReservedFolders) {
    const fs::path data = home.app_data();
    const fs::path game = data / "game" / "release";
    const fs::path outside = home.root() / "outside";
    fs::create_directories(game);
    fs::create_directories(data / "sub");
    fs::create_directories(outside);
    std::ofstream(game / "Vantorlix.exe") << "MZ the game";
    std::ofstream(outside / "settings.json") << "not the store's";
    // out leads to a folder outside, linked.json to a file outside, shortcut into the reserved
    // game folder, and alias to sub inside.
    fs::create_directory_symlink(outside, data / "out");
    fs::create_symlink(outside / "settings.json", data / "linked.json");
    fs::create_directory_symlink(game, data / "shortcut");
    fs::create_directory_symlink(data / "sub", data / "alias");
    // "game" is reserved, and its description is what the refusal quotes.
    auto page = start(std::chrono::milliseconds(100), {{"game", "the game folder"}});

    struct Case {
        const char* name;
        const char* refusal;
    };
    // Refusals go by where a name resolves: through .., through a link, or to a path below the
    // reserved folder that does not exist yet, such as game/beta.
    const Case cases[] = {
        {"game/release/Vantorlix.exe", "leads into the game folder"},
        {"game", "leads into the game folder"},
        {"game/beta/settings.json", "leads into the game folder"},
        {"sub/../game/release/version.txt", "leads into the game folder"},
        {"shortcut/Vantorlix.exe", "leads into the game folder"},
        {"out/settings.json", "is not inside the data folder"},
        {"linked.json", "is not inside the data folder"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load(*page, c.name),
                  (json{{"err", std::string("the store name \"") + c.name + "\" " + c.refusal}}))
            << c.name;
    }
    // The refused loads wrote nothing: each folder still holds only its one file.
    EXPECT_EQ(read(game / "Vantorlix.exe"), "MZ the game");
    EXPECT_EQ(read(outside / "settings.json"), "not the store's");
    for (const auto& folder : {game, outside}) {
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << folder;
    }

    // A link that stays inside the folder is followed: both spellings are one document, kept at its target.
    const auto rid = load(*page, "alias/prefs.json")["ok"];
    ASSERT_TRUE(rid.is_number());
    // The spelling through the link and the real path give the same rid.
    EXPECT_EQ(load(*page, "sub/prefs.json")["ok"], rid);
    page->call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
    ASSERT_EQ(page->call("plugin:store|save", {{"rid", rid}}), (json{{"ok", nullptr}}));
    // The save lands at the link's target, and the link stays a link.
    EXPECT_EQ(read(data / "sub" / "prefs.json"), "{\n  \"a\": 1\n}");
    EXPECT_TRUE(fs::is_symlink(data / "alias"));
}

// Brackets only, e.g. nested(2) is "[[]]", two levels deep.
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST_F(Store, ValuesNestedTooDeepAreRefusedWhenSetAndWhenLoaded) {
    const std::string at_limit = nested(framework::kMaxStoreDepth);
    {
        auto page = start();
        const auto rid = load(*page)["ok"];
        ASSERT_TRUE(rid.is_number());
        // Written out by hand: the test's own writer would recurse once per level as well.
        std::uint64_t reply = 1000;
        // Builds the message text by hand with a fresh reply id, then drops that id from the
        // answer so it compares as a plain ok or err.
        const auto set = [&](const std::string& key, const std::string& value) {
            page->app().post(R"({"cmd": "plugin:store|set", "args": {"rid": )" + rid.dump() +
                             R"(, "key": ")" + key + R"(", "value": )" + value + R"(}, "reply": )" +
                             std::to_string(++reply) + "}");
            auto answer = page->reply(reply);
            answer.erase("reply");
            return answer;
        };
        EXPECT_EQ(set("deep", at_limit), (json{{"ok", nullptr}}));
        // One level over and a hundred thousand levels get the same refusal.
        EXPECT_EQ(set("deeper", nested(framework::kMaxStoreDepth + 1)),
                  (json{{"err", "the value for the key \"deeper\" is nested deeper than 128 levels"}}));
        EXPECT_EQ(set("deepest", nested(100'000)),
                  (json{{"err", "the value for the key \"deepest\" is nested deeper than 128 levels"}}));
        // The refused sets stored nothing.
        EXPECT_EQ(page->call("plugin:store|keys", {{"rid", rid}}), (json{{"ok", {"deep"}}}));
        ASSERT_EQ(page->call("plugin:store|save", {{"rid", rid}}), (json{{"ok", nullptr}}));
    }
    {
        // What the store wrote, it reads back.
        auto page = start();
        const auto rid = load(*page)["ok"];
        // The value at the limit survives a save and a new start.
        EXPECT_EQ(page->call("plugin:store|get", {{"rid", rid}, {"key", "deep"}}),
                  (json{{"ok", {{"exists", true}, {"value", json::parse(at_limit)}}}}));
    }
    // One level more in the file is set aside whole, however the rest of it reads.
    const std::string too_deep =
        "{\"language\": \"fr\", \"deep\": " + nested(framework::kMaxStoreDepth + 1) + "}";
    // Replaces the saved file entirely with one that holds a value one level too deep.
    std::ofstream(file, std::ios::trunc) << too_deep;
    ::testing::internal::CaptureStderr();
    auto page = start();
    const auto rid = load(*page)["ok"];
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rid.is_number());
    // The whole file is set aside, its shallow language key included, and the document starts
    // empty.
    EXPECT_EQ(page->call("plugin:store|keys", {{"rid", rid}}), (json{{"ok", json::array()}}));
    EXPECT_NE(err.find("holds a value nested deeper than 128 levels"), std::string::npos) << err;
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(home.app_data())) {
        if (entry.path().filename().string().starts_with("settings.json.corrupt-"))
            aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_EQ(read(aside.front()), too_deep);
}

// Nested objects, e.g. objects(2) is {"a": {"a": 1}}.
std::string objects(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i)
        text += "{\"a\": ";
    return text + "1" + std::string(levels, '}');
}

// Arrays holding objects holding arrays..., `levels` of them.
std::string mixed(std::size_t levels) {
    std::string open;
    std::string close;
    for (std::size_t i = 0; i < levels; ++i) {
        // Even levels open an array and odd levels an object. close is built back to front so that
        // it mirrors open, e.g. mixed(3) is [{"a": [1]}].
        open += i % 2 == 0 ? "[" : "{\"a\": ";
        close.insert(close.begin(), i % 2 == 0 ? ']' : '}');
    }
    return open + "1" + close;
}

// The depth of a file is that of its structure: what strings hold counts for nothing, and the document's own
// object is one level above the values the limit is for.
TEST_F(Store, AFileIsRefusedExactlyWhenItsStructureIsNestedTooDeep) {
    enum class Outcome { Read, TooDeep, NotAnObject };
    struct Case {
        const char* name;
        std::string text;
        Outcome outcome;
    };
    const std::size_t limit = framework::kMaxStoreDepth;
    const std::string brackets(200, '[');
    // The value under "v" may reach the limit because the outer object is not counted. A bare
    // array document counts its own level, so limit+1 levels fails only as not an object, and
    // limit+2 is too deep. Brackets inside strings count for nothing, and after 64 opening
    // brackets a string of closers closes none of them. After an escaped backslash the quote
    // really closes, so the brackets that follow count. Depth is caught even in text that is cut
    // short.
    const Case cases[] = {
        {"arrays at the limit", "{\"v\": " + nested(limit) + "}", Outcome::Read},
        {"arrays one over", "{\"v\": " + nested(limit + 1) + "}", Outcome::TooDeep},
        {"objects at the limit", "{\"v\": " + objects(limit) + "}", Outcome::Read},
        {"objects one over", "{\"v\": " + objects(limit + 1) + "}", Outcome::TooDeep},
        {"arrays and objects at the limit", "{\"v\": " + mixed(limit) + "}", Outcome::Read},
        {"arrays and objects one over", "{\"v\": " + mixed(limit + 1) + "}", Outcome::TooDeep},
        {"siblings each at the limit", "{\"a\": " + nested(limit) + ", \"b\": " + nested(limit) + "}",
         Outcome::Read},
        {"brackets in a string", "{\"v\": \"" + brackets + "\"}", Outcome::Read},
        {"brackets after an escaped quote", "{\"v\": \"\\\"" + brackets + "\"}", Outcome::Read},
        {"an escaped backslash before the closing quote",
         "{\"s\": \"\\\\\", \"v\": " + nested(limit + 1) + "}", Outcome::TooDeep},
        {"closing brackets in a string, at the limit",
         "{\"v\": " + std::string(64, '[') + "\"]]]]]]]]\", " + nested(limit - 64) + std::string(64, ']') +
             "}",
         Outcome::Read},
        {"closing brackets in a string, one over",
         "{\"v\": " + std::string(64, '[') + "\"]]]]]]]]\", " + nested(limit - 64 + 1) +
             std::string(64, ']') + "}",
         Outcome::TooDeep},
        {"a document that is an array at the limit", nested(limit + 1), Outcome::NotAnObject},
        {"a document that is an array one over", nested(limit + 2), Outcome::TooDeep},
        {"too deep, then cut short", "{\"v\": " + brackets, Outcome::TooDeep},
        // The text has stopped being JSON before it would be too deep: that is the reason given.
        {"not JSON before it is too deep", "{\"v\": x" + nested(limit + 1) + "}", Outcome::NotAnObject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.app_data());
        fs::create_directories(home.app_data());
        // Binary, so the text reaches the file byte for byte.
        std::ofstream(file, std::ios::binary) << c.text;
        ::testing::internal::CaptureStderr();
        auto page = start();
        const auto rid = load(*page)["ok"];
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(rid.is_number());
        const auto keys = page->call("plugin:store|keys", {{"rid", rid}})["ok"];
        switch (c.outcome) {
            case Outcome::Read:
                // A file that reads keeps its bytes and prints nothing.
                EXPECT_FALSE(keys.empty());
                EXPECT_EQ(err, "");
                EXPECT_EQ(read(file), c.text);
                break;
            case Outcome::TooDeep:
            case Outcome::NotAnObject:
                // A refused file leaves an empty document, a message giving the reason, and no
                // file under the original name.
                EXPECT_EQ(keys, json::array());
                EXPECT_NE(
                    err.find(c.outcome == Outcome::TooDeep ? "holds a value nested deeper than 128 levels"
                                                           : "is not a JSON object"),
                    std::string::npos)
                    << err;
                EXPECT_FALSE(fs::exists(file));
                break;
        }
    }
}

// The temporary files of saves beside settings.json: the writer's names, and those of launchers before it.
std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("settings.json.tmp-") || name.starts_with(".settings.json.tmp-"))
            names.push_back(name);
    }
    // Sorted so the result compares as a plain list.
    std::ranges::sort(names);
    return names;
}

TEST_F(Store, AKilledSaveLeavesAWholeFileAndItsTemporaryGoesAtTheNextLoad) {
    // 1 MiB each, so a save takes long enough to be caught under way.
    const std::string blobs[] = {std::string(1 << 20, 'a'), std::string(1 << 20, 'b')};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child runs the store while the parent watches the folder.
    if (child == 0) {
        // Saves one blob after the other until it is killed; it never returns into the test, whose end would
        // remove the folder.
        try {
            auto page = start(std::chrono::hours(1));
            const auto rid = load(*page)["ok"];
            // Alternating values, so every save changes the file.
            for (std::size_t i = 0;; ++i) {
                page->call("plugin:store|set", {{"rid", rid}, {"key", "blob"}, {"value", blobs[i % 2]}});
                page->call("plugin:store|save", {{"rid", rid}});
            }
        } catch (...) {
        }
        ::_exit(1);
    }
    // Killed as soon as a save is seen under way, so that its temporary file is most likely left behind.
    bool caught = false;
    // Up to 2000 checks 10 ms apart, about 20 s, for a file in place with a temporary beside it.
    for (int i = 0; i < 2000 && !caught; ++i) {
        std::error_code ec;
        caught = fs::exists(file, ec) && !temporaries(home.app_data()).empty();
        if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    // The child is killed, then reaped before any assertion can return.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(caught) << "no save was seen";

    // The file parses whole and holds one of the two blobs: the kill left no half-written file
    // under the name.
    const json saved = json::parse(read(file));
    ASSERT_TRUE(saved.is_object());
    EXPECT_TRUE(saved["blob"] == blobs[0] || saved["blob"] == blobs[1]) << "a partial file";

    // Whatever the kill left, and temporaries of earlier kills; neighbours of other shapes stay.
    std::ofstream(home.app_data() / ".settings.json.tmp-Ab12Cd") << "{\"blob\": ";
    // Besides the file planted just above with a six-character suffix, these add a five-character
    // suffix, another document's temporary, and a folder with a six-character suffix.
    std::ofstream(home.app_data() / ".settings.json.tmp-short") << "kept";
    std::ofstream(home.app_data() / ".other.json.tmp-Ab12Cd") << "kept";
    fs::create_directory(home.app_data() / ".settings.json.tmp-Folder");
    auto page = start();
    const auto rid = load(*page)["ok"];
    ASSERT_TRUE(rid.is_number());
    EXPECT_EQ(page->call("plugin:store|keys", {{"rid", rid}}), (json{{"ok", {"blob"}}}));
    // The load removed the kill's leftovers and the planted six-character file. The short suffix,
    // the folder and the other document's temporary all stay.
    EXPECT_EQ(temporaries(home.app_data()),
              (std::vector<std::string>{".settings.json.tmp-Folder", ".settings.json.tmp-short"}));
    EXPECT_TRUE(fs::exists(home.app_data() / ".other.json.tmp-Ab12Cd"));
}

// A start saves the document it has just read, and stores the resolution it found: neither may touch a file
// that already holds those bytes. A second name keeps the file's inode taken, so a rewrite cannot reuse it.
TEST_F(Store, ASaveOfTheBytesTheFileHoldsLeavesItUntouched) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << kDefaults;
    const fs::path link = home.app_data() / "before.json";
    // The hard link keeps the file's inode in use, so a rewrite under the same name cannot be
    // handed that inode back.
    fs::create_hard_link(file, link);
    const auto old_time = fs::last_write_time(file) - std::chrono::hours(1);
    // Set back an hour, so any write would show in the time.
    fs::last_write_time(file, old_time);
    // True only while settings.json is still the linked inode, with its old time and its bytes.
    const auto untouched = [&] {
        return fs::equivalent(file, link) && fs::last_write_time(file) == old_time && read(file) == kDefaults;
    };
    {
        auto page = start();
        const auto rid = load(*page)["ok"];
        ASSERT_TRUE(rid.is_number());
        // Saving what the file already holds succeeds without writing.
        EXPECT_EQ(page->call("plugin:store|save", {{"rid", rid}}), (json{{"ok", nullptr}}));
        EXPECT_TRUE(untouched());
        // Setting resolution to the value it already holds leaves the document's bytes the same,
        // so the end-of-loop save writes nothing either.
        page->call("plugin:store|set", {{"rid", rid}, {"key", "resolution"}, {"value", 2}});
    }  // the end of the loop saves the pending change
    EXPECT_TRUE(untouched());
    // No temporary was left.
    EXPECT_EQ(temporaries(home.app_data()), std::vector<std::string>{});

    // The bytes on disk are what counts, not those last read or written: a file changed by someone else
    // gets the document back, and a changed document replaces the file, both as a new file renamed in.
    auto page = start();
    const auto rid = load(*page)["ok"];
    std::string edited = kDefaults;
    edited.replace(edited.find("\"en\""), 4, "\"de\"");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);  // in place, so the link sees it too
        out << edited;
    }
    // The bytes on disk differ from the document, so the save writes it back as a new file:
    // settings.json leaves the link behind, and the link keeps the edit.
    page->call("plugin:store|save", {{"rid", rid}});
    EXPECT_EQ(read(file), kDefaults);
    EXPECT_FALSE(fs::equivalent(file, link));
    EXPECT_EQ(read(link), edited);

    fs::remove(link);
    // A fresh link to the current file.
    fs::create_hard_link(file, link);
    page->call("plugin:store|set", {{"rid", rid}, {"key", "resolution"}, {"value", 3}});
    page->call("plugin:store|save", {{"rid", rid}});
    std::string changed = kDefaults;
    // "\"resolution\": 2" is fifteen characters, replaced by its counterpart with 3.
    changed.replace(changed.find("\"resolution\": 2"), 15, "\"resolution\": 3");
    EXPECT_EQ(read(file), changed);
    EXPECT_FALSE(fs::equivalent(file, link));
    EXPECT_EQ(read(link), kDefaults);
}

// Each line of text that contains part.
std::vector<std::string> lines_with(const std::string& text, std::string_view part) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

// Whatever is where the file should be, the document opens. What cannot be kept lives in memory, is said in
// one line however many saves fail, leaves what is on disk as it was, and is written whole by the first save
// after the trouble has gone, an automatic one here.
TEST_F(Store, ADocumentThatCannotBeKeptLivesInMemoryUntilASaveCanWriteIt) {
    using Step = std::function<void(const SmallDisk*)>;
    struct Case {
        const char* name;
        bool own_disk;     // the data folder a small file system of its own (root only)
        Step lay_out;      // before the start
        std::string told;  // in the one line on standard error
        Step still_there;  // checks, while the saves fail, that what is on disk is untouched
        Step mend;         // takes the trouble away
        // Checks the file that the first write moved aside; when empty, none may have been moved.
        std::function<void(const fs::path&)> aside{};
    };
    const fs::path data = home.app_data();
    // An object cut short after its first key.
    const std::string no_json = "{\"language\": ";
    const auto read_only = [](const SmallDisk* disk) { disk->set_read_only(true); };
    const auto writable = [](const SmallDisk* disk) { disk->set_read_only(false); };
    // Each case gives what stands in the way, the text expected on its one line, and how the
    // trouble is taken away. The read-only and pipe cases need a file system of their own.
    const Case cases[] = {
        {"a folder in place of the file", false,
         [&](const SmallDisk*) { fs::create_directories(file / "kept"); },
         "settings.json is a folder; the store starts empty",
         [&](const SmallDisk*) { EXPECT_TRUE(fs::is_directory(file / "kept")); },
         [&](const SmallDisk*) { fs::remove_all(file); }},
        {"a file in place of the data folder", false,
         [&](const SmallDisk*) {
             fs::create_directories(home.root());
             // A file where the data folder should be, so no path below it can be read.
             std::ofstream(data) << "not a folder";
         },
         "settings.json cannot be read: Not a directory (os error 20)",
         [&](const SmallDisk*) { EXPECT_EQ(read(data), "not a folder"); },
         [&](const SmallDisk*) { fs::remove(data); }},
        {"a pipe that no one writes in place of the file, in a read-only folder", true,
         [&](const SmallDisk* disk) {
             // A pipe in place of the file. The store must not wait on it, and read() above never
             // opens one.
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
             disk->set_read_only(true);
         },
         "settings.json is not a regular file and cannot be moved aside: Read-only file system",
         [&](const SmallDisk*) { EXPECT_TRUE(fs::is_fifo(file)); }, writable,
         [](const fs::path& aside) { EXPECT_TRUE(fs::is_fifo(aside)); }},
        {"a file that is no JSON object, in a read-only folder", true,
         [&](const SmallDisk* disk) {
             std::ofstream(file) << no_json;
             disk->set_read_only(true);
         },
         "settings.json is not a JSON object and cannot be moved aside: Read-only file system",
         [&](const SmallDisk*) { EXPECT_EQ(read(file), no_json); }, writable,
         [&](const fs::path& aside) { EXPECT_EQ(read(aside), no_json); }},
        {"an empty read-only data folder", true, read_only,
         "cannot create a file beside " + file.string() + ": Read-only file system (os error 30)",
         [&](const SmallDisk*) { EXPECT_TRUE(fs::is_empty(data)); }, writable},
        {"a full disk", true,
         [&](const SmallDisk* disk) {
             std::ofstream(file) << "{\n  \"language\": \"en\"\n}";
             // Fills the small file system, so a save's write runs out of space.
             disk->fill(data / "filler");
         },
         "cannot write " + file.string() + ": No space left on device (os error 28)",
         [&](const SmallDisk*) {
             EXPECT_EQ(read(file), "{\n  \"language\": \"en\"\n}");
             EXPECT_EQ(temporaries(data), std::vector<std::string>{});
         },
         [&](const SmallDisk*) { fs::remove(data / "filler"); }},
    };
    std::vector<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The error_code form, since the folder may not exist yet.
        fs::remove_all(data, ec);
        std::optional<SmallDisk> disk;
        if (c.own_disk) {
            // A 256k file system mounted on the data folder; without root it does not mount.
            disk.emplace(data, "256k");
            if (!disk->mounted()) {
                skipped.emplace_back(c.name);
                // Recorded while the other cases still run, and the whole test is reported skipped
                // at the end.
                continue;
            }
        }
        // Null when the case has no disk of its own; the steps of those cases ignore it.
        const SmallDisk* on = disk ? &*disk : nullptr;
        c.lay_out(on);
        ::testing::internal::CaptureStderr();
        // Inside a lambda, an ASSERT returns only from the lambda. By the checks below, the page
        // is destroyed, its end-of-loop save is done, and standard error has been collected.
        [&] {
            auto page = start();
            const auto rid = load(*page)["ok"];
            ASSERT_TRUE(rid.is_number());
            page->call("plugin:store|set", {{"rid", rid}, {"key", "language"}, {"value", "fr"}});
            // Three failing saves, which must still produce a single message.
            for (int attempt = 0; attempt < 3; ++attempt)
                EXPECT_TRUE(page->call("plugin:store|save", {{"rid", rid}}).contains("err"));
            // The change stays in memory through the failures.
            EXPECT_EQ(page->call("plugin:store|get", {{"rid", rid}, {"key", "language"}}),
                      (json{{"ok", {{"exists", true}, {"value", "fr"}}}}));
            c.still_there(on);
            c.mend(on);
            // A change made after the mend starts an automatic save, which writes both keys.
            page->call("plugin:store|set", {{"rid", rid}, {"key", "hdMode"}, {"value", true}});
            EXPECT_TRUE(file_becomes(file, "{\n  \"language\": \"fr\",\n  \"hdMode\": true\n}"))
                << read(file);
        }();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const auto told = lines_with(err, "in memory");
        // One line about the in-memory fallback, however many saves failed.
        ASSERT_EQ(told.size(), 1U) << err;
        EXPECT_NE(told.front().find(c.told), std::string::npos) << told.front();
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(data)) {
            if (entry.path().filename().string().starts_with("settings.json.corrupt-"))
                aside.push_back(entry.path());
        }
        // A file was moved aside only in the cases that give an aside check, and each move was
        // reported once.
        ASSERT_EQ(aside.size(), c.aside ? 1U : 0U);
        EXPECT_EQ(lines_with(err, "before it was written").size(), aside.size()) << err;
        if (c.aside) c.aside(aside.front());
    }
    // Skipped only after the cases that could run have run.
    if (!skipped.empty()) GTEST_SKIP() << skipped.size() << " cases need root to mount a file system";
}

// A read-only data folder that holds the settings and the game, as a read-only copy of an installation: the
// settings are read, and a start that changes nothing writes nothing and has nothing to say.
TEST_F(Store, AReadOnlyFolderThatHoldsTheSettingsIsReadAndLeftAlone) {
    // A small file system on the data folder, so that it can be made read-only.
    SmallDisk disk(home.app_data(), "256k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a file system needs root";
    std::string french = kDefaults;
    french.replace(french.find("\"en\""), 4, "\"fr\"");
    std::ofstream(file) << french;
    // The game folder lies inside the same read-only data folder.
    fs::create_directories(home.game());
    std::ofstream(home.game() / "version.txt") << "v1.0.0";
    // Read-only from before the start.
    disk.set_read_only(true);
    ::testing::internal::CaptureStderr();
    [&] {
        auto page = start();
        const auto rid = load(*page)["ok"];
        ASSERT_TRUE(rid.is_number());
        EXPECT_EQ(page->call("plugin:store|get", {{"rid", rid}, {"key", "language"}}),
                  (json{{"ok", {{"exists", true}, {"value", "fr"}}}}));
        // Both saves succeed. Nothing had changed, and setting resolution to the 2 it already
        // holds changes nothing, so nothing is written.
        EXPECT_EQ(page->call("plugin:store|save", {{"rid", rid}}), (json{{"ok", nullptr}}));
        page->call("plugin:store|set", {{"rid", rid}, {"key", "resolution"}, {"value", 2}});
        EXPECT_EQ(page->call("plugin:store|save", {{"rid", rid}}), (json{{"ok", nullptr}}));
    }();
    // Nothing was printed, and the file is unchanged.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read(file), french);
}

}  // namespace
