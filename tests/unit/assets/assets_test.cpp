/*
 * Tests the embedded front-end asset tables. Each table must hold exactly its source folder's
 * files as Brotli streams that decode back to their bytes, serve a request by key or fall back to
 * the page frame /index.html, and give the script hash for the content security policy. The same
 * checks run over a fixture table and the program's own table through a parameterised suite.
 * Standalone tests then pin request-path decoding, content types by extension, and how tables with
 * damaged streams behave.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/app_context.hpp"
#include "framework/assets.hpp"
#include "support/files.hpp"

namespace fixture {
framework::AssetTable dist_sample_assets();
}

namespace {

namespace fs = std::filesystem;
using framework::AssetEntry;
using framework::AssetTable;
using Bytes = std::vector<std::uint8_t>;
using vantorlix::testing::read_bytes;

constexpr std::string_view kModule = "/assets/index-8FrGTFxn.js";

// Uses the highest quality and a 2^22-byte window, the window the embedded tables are checked for.
// The buffer is the encoder's worst-case bound plus some slack, then shrunk to the size the
// encoder reports.
Bytes compress(std::string_view text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 64;
    Bytes out(size);
    const bool ok =
        BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                              reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

// Builds a CSP hash source: a quoted 'sha256- prefix plus the base64 of the digest. The 32 digest
// bytes encode to 44 characters, and the prefix with its quote and the closing quote add 9, giving
// the 53 checked below.
std::string hash_source(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string encoded(64, '\0');
    encoded.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length))));
    return "'sha256-" + encoded + "'";
}

Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// ---------------------------------------------------------------------------------------------------------
// The two embedded tables: the fixture folder, and whatever folder the program itself was built with.

struct EmbeddedFolder {
    std::string name;
    AssetTable table;
    fs::path folder;
};

class EmbeddedTable : public ::testing::TestWithParam<EmbeddedFolder> {
  protected:
    const AssetTable& table() const { return GetParam().table; }
    // Keys start with '/', which is dropped so that the key joins the folder as a relative path.
    Bytes file(std::string_view key) const { return read_bytes(GetParam().folder / fs::path(key.substr(1))); }
};

TEST_P(EmbeddedTable, HoldsExactlyTheFolderFilesEachDecodingToItsBytes) {
    std::vector<std::string> on_disk;
    // Writes each regular file under the folder as a key of the same form: '/' plus its relative
    // path with forward slashes.
    for (const auto& item : fs::recursive_directory_iterator(GetParam().folder)) {
        if (item.is_regular_file()) {
            on_disk.push_back("/" + fs::relative(item.path(), GetParam().folder).generic_string());
        }
    }
    std::sort(on_disk.begin(), on_disk.end());

    std::vector<std::string> keys;
    for (const AssetEntry& entry : table().entries()) {
        keys.emplace_back(entry.key);
        const Bytes expected = file(entry.key);
        EXPECT_EQ(entry.decoded_size, expected.size()) << entry.key;
        const auto decoded = table().find_asset(entry.key);
        ASSERT_TRUE(decoded.has_value()) << entry.key;
        EXPECT_EQ(*decoded, expected) << entry.key;
        // The stream header's window field: a set bit, then 22 - 17 in three bits.
        ASSERT_FALSE(entry.stored.empty());
        EXPECT_EQ(entry.stored[0] & 0x0F, 0x0B) << entry.key << " is not stored with a window of 2^22 bytes";
    }
    // Sorted as well as equal: the lookup is a binary search.
    EXPECT_EQ(keys, on_disk);
    // Besides the equality, the files the other tests rely on must be present under these exact
    // hashed names.
    for (const std::string_view key :
         {std::string_view("/index.html"), kModule, std::string_view("/assets/index-CQ293_Xt.css"),
          std::string_view("/assets/logo-CBoiajzc.png"), std::string_view("/assets/game-BGHpYt-S.png")}) {
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    }
}

TEST_P(EmbeddedTable, GlobalScriptHashIsTheDigestOfTheServedModule) {
    // The expected hash is taken over the bytes actually served for the module. Every page,
    // including a route such as /settings that falls back to the frame, lists just that one script
    // hash.
    const auto served = framework::serve_asset(table(), kModule);
    ASSERT_TRUE(served.has_value());
    ASSERT_EQ(served->key, kModule);
    for (const std::string_view page : {"/index.html", "/settings"}) {
        const auto hashes = table().csp_hashes_for(page);
        ASSERT_EQ(hashes.size(), 1U) << page;
        EXPECT_EQ(hashes[0].kind, framework::CspHashSource::Kind::Script);
        EXPECT_EQ(hashes[0].value, hash_source(served->bytes));
        EXPECT_EQ(hashes[0].value.size(), 53U);
    }
}

TEST_P(EmbeddedTable, RequestsGetTheirFileOrThePageFrame) {
    struct Case {
        std::string_view path;
        std::string_view served;
        std::string_view content_type;
    };
    // The empty path, '/' and any unknown key get the page frame. One trailing slash is dropped
    // before lookup but a second is not, and lookup is case sensitive. Percent escapes are decoded
    // first, and a path without a leading slash never matches a key.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/settings", "/index.html", "text/html"},
        {"/settings/", "/index.html", "text/html"},
        {"/index.htm", "/index.html", "text/html"},
        {"/assets/index-8FrGTFxn.js", kModule, "text/javascript"},
        {"/assets/index-8FrGTFxn.js/", kModule, "text/javascript"},
        {"/assets/index-8FrGTFxn.js//", "/index.html", "text/html"},
        {"/assets/index-CQ293_Xt.css", "/assets/index-CQ293_Xt.css", "text/css"},
        {"/assets/logo-CBoiajzc.png", "/assets/logo-CBoiajzc.png", "image/png"},
        {"/Assets/logo-CBoiajzc.png", "/index.html", "text/html"},
        {"/assets/LOGO-CBoiajzc.png", "/index.html", "text/html"},
        {"/assets/logo%2DCBoiajzc.png", "/assets/logo-CBoiajzc.png", "image/png"},
        {"/assets/game-BGHpYt-S.png", "/assets/game-BGHpYt-S.png", "image/png"},
        {"/favicon.svg", "/index.html", "text/html"},
        {"assets/index-8FrGTFxn.js", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        const auto served = framework::serve_asset(table(), c.path);
        ASSERT_TRUE(served.has_value()) << '"' << c.path << '"';
        EXPECT_EQ(served->key, c.served) << '"' << c.path << '"';
        EXPECT_EQ(served->content_type, c.content_type) << '"' << c.path << '"';
        EXPECT_EQ(served->bytes, file(c.served)) << '"' << c.path << '"';
    }
}

// Eight threads each look up every entry twenty times. A failed or wrong-sized decode is counted
// in the thread's own slot, so no two threads write the same counter.
TEST_P(EmbeddedTable, ConcurrentLookupsEachGetTheirOwnBytes) {
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (const AssetEntry& entry : table().entries()) {
                    const auto decoded = table().find_asset(entry.key);
                    mismatches[t] += !decoded || decoded->size() != entry.decoded_size;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const int count : mismatches) {
        EXPECT_EQ(count, 0);
    }
}

// The name field becomes each instance's suffix in the test name.
INSTANTIATE_TEST_SUITE_P(
    Tables, EmbeddedTable,
    ::testing::Values(EmbeddedFolder{"Fixture", fixture::dist_sample_assets(), VANTORLIX_FIXTURE_DIST_DIR},
                      EmbeddedFolder{"Program", vantorlix::embedded_assets(), VANTORLIX_EMBEDDED_DIST_DIR}),
    [](const ::testing::TestParamInfo<EmbeddedFolder>& param_info) { return param_info.param.name; });

// ---------------------------------------------------------------------------------------------------------
// Request paths and damaged tables.

TEST(RequestPath, DropsOneTrailingSlashThenPercentDecodesIntoValidUtf8) {
    struct Case {
        std::string_view raw;
        std::string_view key;
    };
    // One trailing slash is dropped before escapes are decoded, so '//' keeps one slash. A '%'
    // without two hex digits after it stays literal, and '+' is not a space. After decoding, any
    // byte sequence that is not valid UTF-8 becomes U+FFFD (EF BF BD): a cut-short sequence yields
    // one, while overlong, surrogate and out-of-range forms yield one per byte.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"//", "/"},
        {"/settings/", "/settings"},
        {"/a%2Db", "/a-b"},
        {"/a%2db", "/a-b"},
        {"/a%2F", "/a/"},  // decoded after the slash is dropped, so it stays
        {"/%41ssets", "/Assets"},
        {"/a+b%20c", "/a+b c"},
        {"/100%", "/100%"},
        {"/%4", "/%4"},
        {"/%G1x", "/%G1x"},
        {"/%%41", "/%A"},
        {"/%C3%A9t%C3%A9", "/\xC3\xA9t\xC3\xA9"},
        {"/%F0%9F%8E%AE", "/\xF0\x9F\x8E\xAE"},
        {"/%FF", "/\xEF\xBF\xBD"},
        {"/%C3", "/\xEF\xBF\xBD"},
        {"/%C3x", "/\xEF\xBF\xBDx"},
        {"/%E2%82", "/\xEF\xBF\xBD"},                                            // one cut-short sequence
        {"/%C0%AF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},                                // overlong
        {"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate
        {"/%F4%90%80%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"/\xFF"
         "a",
         "/\xEF\xBF\xBD"
         "a"},  // raw bytes too
        {"/%00", std::string_view("/\0", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(framework::resolve_request_path(c.raw), c.key) << '"' << c.raw << '"';
    }
}

TEST(ContentType, FollowsTheExtension) {
    struct Case {
        std::string_view key;
        std::string_view type;
    };
    // The extension's case does not matter ('.PNG'), and an unknown extension or none at all gives
    // application/octet-stream.
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/a/b.js", "text/javascript"},
        {"/x.css", "text/css"},
        {"/x.png", "image/png"},
        {"/x.PNG", "image/png"},
        {"/x.svg", "image/svg+xml"},
        {"/f.woff2", "font/woff2"},
        {"/m.json", "application/json"},
        {"/x.bin", "application/octet-stream"},
        {"/js", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(framework::content_type_for(c.key), c.type) << c.key;
    }
}

TEST(AssetTable, StreamsThatDoNotDecodeAnswerNothingAndServeThePageFrame) {
    const Bytes good = compress("<!doctype html>frame");
    const Bytes script = compress("console.log('a fairly long line of script so the stream has a body');");
    // Each damaged stream stands for one way to fail: its last byte missing, one extra byte after
    // its end, or bytes that do not decode at all.
    Bytes truncated(script.begin(), script.end() - 1);
    Bytes trailing = script;
    trailing.push_back(0);
    const Bytes garbage = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x13, 0x37};
    const Bytes empty = compress("");
    std::string long_text;
    // Some thousands of bytes of text, so the decoded output far exceeds the recorded size of 1
    // given below.
    for (int i = 0; i < 2000; ++i) {
        long_text += std::to_string(i * 7919 % 1000) + ',';
    }
    const Bytes long_stream = compress(long_text);
    // Entries are listed in key order, as the table's lookup needs.
    const AssetEntry entries[] = {
        {"/corrupt.js", garbage, 10},   {"/empty.txt", empty, 0},
        {"/index.html", good, 20},      {"/recorded-too-small.txt", long_stream, 1},
        {"/trailing.js", trailing, 69}, {"/truncated.js", truncated, 69},
    };
    // Built with an empty second argument, and the table then reports no CSP hashes for the frame,
    // as the last check confirms.
    const AssetTable table(entries, {});

    // A key whose stream fails to decode is treated like a missing one: find_asset answers nothing
    // and serve_asset falls back to the frame.
    for (const std::string_view key : {"/corrupt.js", "/trailing.js", "/truncated.js", "/missing.js"}) {
        EXPECT_FALSE(table.find_asset(key).has_value()) << key;
        const auto served = framework::serve_asset(table, key);
        ASSERT_TRUE(served.has_value()) << key;
        EXPECT_EQ(served->key, "/index.html") << key;
        EXPECT_EQ(served->bytes, bytes_of("<!doctype html>frame")) << key;
    }
    // The recorded size is a hint, not a limit.
    EXPECT_EQ(table.find_asset("/recorded-too-small.txt"), bytes_of(long_text));
    // An empty file is an asset like any other, not a miss.
    const auto blank = table.find_asset("/empty.txt");
    ASSERT_TRUE(blank.has_value());
    EXPECT_TRUE(blank->empty());
    EXPECT_TRUE(table.csp_hashes_for("/index.html").empty());
}

TEST(AssetTable, NothingIsServedWhenThePageFrameItselfDoesNotDecode) {
    const Bytes script = compress("export {};");
    const Bytes garbage = {0x1B, 0x00, 0x00, 0xFF, 0xFF};
    // The frame itself fails to decode, so every request that would fall back to it gets nothing,
    // while a key that decodes is still served. An empty table serves nothing either.
    const AssetEntry entries[] = {{"/a.js", script, 10}, {"/index.html", garbage, 100}};
    const AssetTable table(entries, {});
    EXPECT_FALSE(framework::serve_asset(table, "/").has_value());
    EXPECT_FALSE(framework::serve_asset(table, "/settings").has_value());
    ASSERT_TRUE(framework::serve_asset(table, "/a.js").has_value());
    EXPECT_FALSE(framework::serve_asset(AssetTable(), "/").has_value());
}

}  // namespace
