/*
 * Tests read_latest_release, which takes the tag name and one named asset's download URL out of a
 * release document. parsed_whole reads the same fields from a fully built nlohmann::json value,
 * and shown turns either result into one line. Each case is therefore checked against its expected
 * fields and against the whole-document reading, errors included. Later tests use deep and wide
 * documents near 16 MiB: one test checks that they are read to the end, and another reads them in
 * a forked child under an address-space limit of a few times the text size.
 */
#include "commands/core/release_document.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process/address_space.hpp"
#include "support/sanitizers.hpp"

namespace {

using nlohmann::json;
using vantorlix::commands::LatestRelease;
using vantorlix::commands::read_latest_release;
using vantorlix::commands::ReleaseAsset;

// The same fields read the other way, from the whole parsed document: what the reader must agree with for
// every text, JSON or not.
std::expected<LatestRelease, std::string> parsed_whole(std::string_view text, std::string_view asset_name) {
    // Parse failures return the exception's what() text, which read_latest_release's errors must
    // match word for word.
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    const auto string_under = [](const json& holder, const char* key) -> std::optional<std::string> {
        // A field counts only on an object, under the exact key, when it holds a string; anything
        // else gives none.
        if (!holder.is_object() || !holder.contains(key) || !holder[key].is_string()) return std::nullopt;
        return holder[key].get<std::string>();
    };
    LatestRelease release{.tag_name = string_under(document, "tag_name"), .asset = std::nullopt};
    if (document.is_object() && document.contains("assets") && document["assets"].is_array()) {
        for (const json& element : document["assets"]) {
            // An optional compared with the name is false when empty, so elements that are not
            // objects or lack a string name are skipped. The first match ends the search even when
            // it has no URL.
            if (string_under(element, "name") == asset_name) {
                release.asset = ReleaseAsset{string_under(element, "browser_download_url")};
                break;
            }
        }
    }
    return release;
}

// Prints a result as one line, such as tag "v1", asset with url "u", or as error: followed by the
// message, so comparing two lines compares every field at once.
std::string shown(const std::expected<LatestRelease, std::string>& read) {
    if (!read) return "error: " + read.error();
    const auto text = [](const std::optional<std::string>& s) { return s ? '"' + *s + '"' : "none"; };
    return "tag " + text(read->tag_name) + ", asset " +
           (read->asset ? "with url " + text(read->asset->browser_download_url) : "none");
}

TEST(ReleaseDocument, FieldsArePresentOnlyInAnObjectUnderTheirExactKeyWithTheirType) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> tag;
        std::optional<std::optional<std::string>> asset_url;  // none: no asset found
    };
    // Wraps the given assets text in a document whose tag is always v1.
    const auto release = [](const std::string& assets) {
        return R"({"tag_name": "v1", "assets": )" + assets + "}";
    };
    // Where a key appears twice, these cases expect the last value to count, for tags, names, URLs
    // and the assets list alike.
    const Case cases[] = {
        {"tag", R"({"tag_name": "v1.2.3"})", "v1.2.3", std::nullopt},
        {"tag taken as it stands", R"({"tag_name": "  v1 \n"})", "  v1 \n", std::nullopt},
        {"empty tag", R"({"tag_name": ""})", "", std::nullopt},
        {"escaped key", R"({"tag\u005fname": "v1"})", "v1", std::nullopt},
        {"tag null", R"({"tag_name": null})", std::nullopt, std::nullopt},
        {"tag a number", R"({"tag_name": 1.5})", std::nullopt, std::nullopt},
        {"tag a boolean", R"({"tag_name": true})", std::nullopt, std::nullopt},
        {"tag an array", R"({"tag_name": ["v1"]})", std::nullopt, std::nullopt},
        {"tag an object", R"({"tag_name": {"tag_name": "v1"}})", std::nullopt, std::nullopt},
        {"key in other case", R"({"Tag_Name": "v1", "Assets": [{"name": "game.zip"}]})", std::nullopt,
         std::nullopt},
        {"document an array", R"(["tag_name", "v1", {"tag_name": "v1"}])", std::nullopt, std::nullopt},
        {"document a string", R"("tag_name")", std::nullopt, std::nullopt},
        {"document null", "null", std::nullopt, std::nullopt},
        {"tag nested deeper", R"({"x": {"tag_name": "v1"}, "y": [{"tag_name": "v2"}]})", std::nullopt,
         std::nullopt},
        {"last of two tags", R"({"tag_name": "v1", "tag_name": "v2"})", "v2", std::nullopt},
        {"last of two tags no string", R"({"tag_name": "v1", "tag_name": 2})", std::nullopt, std::nullopt},
        {"asset with url", release(R"([{"name": "game.zip", "browser_download_url": "u"}])"), "v1", "u"},
        {"empty url", release(R"([{"name": "game.zip", "browser_download_url": ""}])"), "v1", ""},
        {"asset without url", release(R"([{"name": "game.zip"}])"), "v1", std::optional<std::string>()},
        {"url null", release(R"([{"name": "game.zip", "browser_download_url": null}])"), "v1",
         std::optional<std::string>()},
        {"url an object", release(R"([{"name": "game.zip", "browser_download_url": {"u": "u"}}])"), "v1",
         std::optional<std::string>()},
        {"no assets", R"({"tag_name": "v1"})", "v1", std::nullopt},
        {"empty assets", release("[]"), "v1", std::nullopt},
        {"assets an object", release(R"({"name": "game.zip", "browser_download_url": "u"})"), "v1",
         std::nullopt},
        {"assets a string", release(R"("game.zip")"), "v1", std::nullopt},
        {"near misses passed over, first of two chosen",
         release(R"([{"name": "Game.zip", "browser_download_url": "a"}, "game.zip",
                     {"name": "game.zip ", "browser_download_url": "b"}, ["game.zip"],
                     {"browser_download_url": "c"}, {"name": ["game.zip"], "browser_download_url": "d"},
                     {"name": "game.zip", "browser_download_url": "first"},
                     {"name": "game.zip", "browser_download_url": "second"}])"),
         "v1", "first"},
        {"first without url wins over a later one",
         release(R"([{"name": "game.zip"}, {"name": "game.zip", "browser_download_url": "u"}])"), "v1",
         std::optional<std::string>()},
        {"fields deeper in an asset are not its own",
         release(R"([{"x": {"name": "game.zip", "browser_download_url": "a"}},
                     {"name": "game.zip", "x": [{"browser_download_url": "b"}]}])"),
         "v1", std::optional<std::string>()},
        {"last name of an asset counts",
         release(R"([{"name": "game.zip", "name": "other", "browser_download_url": "a"},
                     {"name": "other", "name": "game.zip", "browser_download_url": "b"}])"),
         "v1", "b"},
        {"last url of an asset counts",
         release(R"([{"browser_download_url": "a", "name": "game.zip", "browser_download_url": "b"}])"), "v1",
         "b"},
        {"last assets count",
         R"({"assets": [{"name": "game.zip", "browser_download_url": "a"}], "tag_name": "v1", "assets": []})",
         "v1", std::nullopt},
        {"last assets count again",
         R"({"assets": 1, "assets": [{"name": "game.zip", "browser_download_url": "b"}]})", std::nullopt,
         "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_latest_release(c.text, "game.zip");
        // Every text in this table is valid JSON, so an error fails the case.
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->tag_name, c.tag);
        // This is an assertion so that a mismatch stops before the URL of an absent asset is read.
        ASSERT_EQ(read->asset.has_value(), c.asset_url.has_value()) << shown(read);
        if (read->asset) {
            EXPECT_EQ(read->asset->browser_download_url, *c.asset_url);
        }
        // Checks the same case against the whole-document reading, so the two readers must agree
        // beyond the fields listed.
        EXPECT_EQ(shown(read), shown(parsed_whole(c.text, "game.zip")));
    }
}

// What the parser says of a text that is not JSON is the message, word for word, as it was when the whole
// document was parsed.
TEST(ReleaseDocument, TextThatIsNoJsonGivesTheParsersOwnDescription) {
    // The texts are compared whatever the outcome, so a text the parser accepts must also give the
    // same fields from both readers.
    for (const std::string text :
         {"", "<html><body>rate limited</body></html>", R"({"tag_name": "v1")", R"({"tag_name": "v1"} x)",
          R"({"tag_name": "v1",})", R"({"tag_name": "\ud800"})", "{\"tag_name\": \"\xff\"}", "[1e999]",
          R"({"assets": [{"name": "game.zip", "browser_download_url": "u"}]] })", "{\"a\": [[[[[[[[[[",
          "// comment\n{}", "\xEF\xBB\xBF{\"tag_name\": \"v1\"}"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shown(read_latest_release(text, "game.zip")), shown(parsed_whole(text, "game.zip")));
    }
    const auto broken = read_latest_release(R"({"tag_name": "v1")", "game.zip");
    ASSERT_FALSE(broken.has_value());
    // The message keeps the parser's own exception id at its start, showing it is passed through
    // unchanged.
    EXPECT_TRUE(broken.error().starts_with("[json.exception.parse_error.101]")) << broken.error();
}

// Documents just inside the limit of a release document that cost hundreds of megabytes when built whole.
std::string deep_document() {
    // 8,000,000 opening and 8,000,000 closing brackets make 16,000,000 bytes, plus a short tail.
    // The fields come after the nest, so the reader has to get past it.
    constexpr std::size_t kLevels = 8'000'000;
    return R"({"x": )" + std::string(kLevels, '[') + std::string(kLevels, ']') +
           R"(, "tag_name": "deep", "assets": [{"name": "game.zip", "browser_download_url": "u"}]})";
}
std::string wide_document() {
    // 5,500,000 copies of {}, make 16,500,000 bytes, and the wanted asset is the last element.
    constexpr std::size_t kObjects = 5'500'000;
    std::string text = R"({"tag_name": "wide", "assets": [)";
    for (std::size_t i = 0; i < kObjects; ++i)
        text += "{},";
    return text + R"({"name": "game.zip", "browser_download_url": "u"}]})";
}

TEST(ReleaseDocument, DeepAndWideDocumentsAreReadToTheirEnd) {
    for (const auto& [name, text] :
         {std::pair{"deep", deep_document()}, std::pair{"wide", wide_document()}}) {
        SCOPED_TRACE(name);
        // 16 << 20 is 16,777,216 bytes, which both documents stay under.
        ASSERT_LE(text.size(), std::size_t{16} << 20);
        const auto read = read_latest_release(text, "game.zip");
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->tag_name, name);
        ASSERT_TRUE(read->asset.has_value());
        EXPECT_EQ(read->asset->browser_download_url, "u");
    }
}

// Reading a document may not cost more than a few times its size, whatever it nests or holds: a child
// reads it under an address-space limit that building the whole document breaks many times over. (The
// parser keeps the text read since the last string or number for its messages, up to the document again.)
TEST(ReleaseDocument, ReadingTakesNoMoreMemoryThanAFewTimesTheDocument) {
    // Skipped under sanitizers, whose own mappings would count against the limit.
    if (vantorlix::testing::kSanitized)
        GTEST_SKIP() << "the sanitizers' runtimes map address space of their own";
    for (const auto& [name, text] :
         {std::pair{"deep", deep_document()}, std::pair{"wide", wide_document()}}) {
        SCOPED_TRACE(name);
        // Flushes every stdio stream so output buffered before the fork is not written a second
        // time by the child.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The limit is the address space already in use plus four times the text, about 64 MB
            // more for the deep document. It falls back to 0 when the current usage cannot be
            // read.
            const rlim_t room =
                vantorlix::platform::process::address_space_used().value_or(0) + 4 * text.size();
            const rlimit limit{room, room};
            // Exit code 3 reports that the limit could not be set.
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
            try {
                // _exit ends the child without atexit handlers or stdio flushing, so the test
                // framework's state is not wound down twice, and the exit code alone carries the
                // outcome.
                const auto read = read_latest_release(text, "game.zip");
                ::_exit(read && read->tag_name == name ? 0 : 2);
            } catch (...) {
                ::_exit(1);  // out of memory
            }
        }
        int status = 0;
        // The parent waits for this child, and a signal ends the case as a failure before the exit
        // code is read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: out of memory, 2: misread, 3: no limit";
    }
}

}  // namespace
