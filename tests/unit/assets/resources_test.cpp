/*
 * Compiles the Windows resource script with MinGW windres into a temporary .res file, splits that
 * file into records with parse_res, and checks each record. The icon group must name one 32 × 32,
 * 32-bit image whose data equals the icon file's image. The version record must carry the expected
 * numbers and strings, and the manifest must ask only for common controls 6. No record beyond
 * these four may exist. find looks records up by numeric type and name, while utf16 and
 * string_value search the version record's raw bytes for keys instead of walking its tree. The
 * test is skipped when windres is not installed.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using vantorlix::testing::le;
using vantorlix::testing::read_bytes;

// Numeric resource type ids as they appear in each record header.
constexpr std::uint16_t kIcon = 3;
constexpr std::uint16_t kGroupIcon = 14;
constexpr std::uint16_t kVersion = 16;
constexpr std::uint16_t kManifest = 24;

// Asks the shell's command -v, so the answer follows the PATH that the shell sees.
bool on_path(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// One record: its numeric type id, numeric name id, language id and a copy of its data bytes.
struct Resource {
    std::uint16_t type;
    std::uint16_t name;
    std::uint16_t language;
    Bytes data;
};

// A compiled .res file: a run of records, each a header (sizes, type, name, flags, language) and its data,
// both padded to four bytes. Types and names here are all numbers.
std::vector<Resource> parse_res(const Bytes& res) {
    std::vector<Resource> out;
    std::size_t at = 0;
    // Stops once fewer than 8 bytes remain, which is too few for the two size fields.
    while (at + 8 <= res.size()) {
        const std::size_t data_size = le(res, at, 4);
        const std::size_t header_size = le(res, at + 4, 4);
        // A 0xFFFF marker means the next two bytes are a numeric id; this parser reads no string
        // types or names.
        EXPECT_EQ(le(res, at + 8, 2), 0xFFFFU) << "type by name";
        EXPECT_EQ(le(res, at + 12, 2), 0xFFFFU) << "name by string";
        // Takes the type id at offset 10 and the name id at offset 14, then the language at offset
        // 22, just after the two-byte memory flags at offset 20.
        Resource r{static_cast<std::uint16_t>(le(res, at + 10, 2)),
                   static_cast<std::uint16_t>(le(res, at + 14, 2)),
                   static_cast<std::uint16_t>(le(res, at + 22, 2)),
                   {}};
        const auto begin = res.begin() + static_cast<std::ptrdiff_t>(at + header_size);
        r.data.assign(begin, begin + static_cast<std::ptrdiff_t>(data_size));
        if (r.type != 0) {  // the file opens with an empty record
            out.push_back(std::move(r));
        }
        // Rounds the end up to a multiple of four: a record at 0 with a 32-byte header and 37 data
        // bytes ends at 69, so the next record starts at 72.
        at = (at + header_size + data_size + 3) & ~std::size_t{3};
    }
    return out;
}

// Returns the first record that matches, or null when none does; the pointer is valid only while
// the vector stays unchanged.
const Resource* find(const std::vector<Resource>& all, std::uint16_t type, std::uint16_t name) {
    for (const auto& r : all) {
        if (r.type == type && r.name == name) {
            return &r;
        }
    }
    return nullptr;
}

// Each char becomes its own byte followed by a zero byte, and a two-byte zero terminator is added,
// so "ab" gives 6 bytes.
Bytes utf16(std::string_view text) {
    Bytes out;
    for (const char c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// The value of a key in the version record: the key in UTF-16, padding to four bytes, then the value.
std::optional<std::string> string_value(const Bytes& block, std::string_view key) {
    const Bytes needle = utf16(key);
    const auto found = std::search(block.begin(), block.end(), needle.begin(), needle.end());
    if (found == block.end()) {
        return std::nullopt;
    }
    // Because the needle includes the terminator, a key cannot match a longer key that it begins;
    // the first hit in the block wins. Alignment counts from the block's start, so a match ending
    // at 46 puts the value at 48.
    std::size_t at = static_cast<std::size_t>(found - block.begin()) + needle.size();
    at = (at + 3) & ~std::size_t{3};
    std::string value;
    // Reads 16-bit units up to a zero unit or the end of the block, keeping only the low byte of
    // each; a key with nothing after it gives an empty string.
    for (; at + 1 < block.size() && (block[at] != 0 || block[at + 1] != 0); at += 2) {
        value.push_back(static_cast<char>(block[at]));
    }
    return value;
}

TEST(WindowsResources, CompileIntoTheIconTheVersionRecordAndTheManifest) {
    const std::string windres = "x86_64-w64-mingw32-windres";
    if (!on_path(windres)) {
        GTEST_SKIP() << windres << " is not installed (Debian package binutils-mingw-w64-x86-64)";
    }
    const fs::path script = VANTORLIX_RESOURCE_SCRIPT;
    ASSERT_TRUE(fs::exists(script)) << script;
    // The process id in the file name keeps parallel runs from writing the same file.
    const fs::path res = fs::temp_directory_path() / ("launcher-" + std::to_string(getpid()) + ".res");
    // Without the cross compiler windres needs the host's preprocessor, which reads the script the same way.
    const std::string preprocessor = on_path("x86_64-w64-mingw32-gcc") ? "" : " --preprocessor=cpp";
    const std::string command =
        windres + preprocessor + " -i '" + script.string() + "' -O res -o '" + res.string() + "'";
    // Both the command and its exit status appear in the failure message, so a windres error can
    // be rerun by hand.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes compiled = read_bytes(res);
    // The file is removed right after it is read and before the checks, so assertions further down
    // do not leave it behind.
    fs::remove(res);
    const auto resources = parse_res(compiled);
    for (const auto& r : resources) {
        EXPECT_EQ(r.language, 0) << "resource " << r.type << "/" << r.name << " is not language neutral";
    }

    // The icon group 32512 names one 32 x 32, 32-bit image, which is the icon file's image.
    const char* source = std::getenv("VANTORLIX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const Bytes ico = read_bytes(fs::path(source) / "icons" / "app_icon.ico");
    const Resource* group = find(resources, kGroupIcon, 32512);
    ASSERT_NE(group, nullptr) << "no icon group 32512";
    // A 6-byte group header plus one 14-byte entry.
    ASSERT_EQ(group->data.size(), 6U + 14U);
    EXPECT_EQ(le(group->data, 4, 2), 1U) << "one image";
    EXPECT_EQ(group->data[6], 32);
    EXPECT_EQ(group->data[7], 32);
    // The entry's bit count, at offset 6 within the entry.
    EXPECT_EQ(le(group->data, 12, 2), 32U);
    // The entry's image id sits in its last two bytes, at offset 18 of the group data, and names
    // the icon record to compare.
    const Resource* image = find(resources, kIcon, static_cast<std::uint16_t>(le(group->data, 18, 2)));
    ASSERT_NE(image, nullptr);
    // The icon record holds only the image, so it is compared with the file from the image offset
    // (read at 18) to its end.
    EXPECT_EQ(image->data, Bytes(ico.begin() + le(ico, 18, 4), ico.end()));

    // The version record: 0.3.1.0 in numbers, one neutral Unicode string table.
    const Resource* version = find(resources, kVersion, 1);
    ASSERT_NE(version, nullptr) << "no version record";
    const Bytes& v = version->data;
    const Bytes signature = {0xBD, 0x04, 0xEF, 0xFE};
    // Finds the fixed part of the version record by its signature instead of walking the record's
    // headers.
    const auto fixed = std::search(v.begin(), v.end(), signature.begin(), signature.end());
    ASSERT_NE(fixed, v.end());
    const std::size_t f = static_cast<std::size_t>(fixed - v.begin());
    // Each field packs two 16-bit parts, high word first: 0x00000003 reads as 0 then 3, and
    // 0x00010000 reads as 1 then 0.
    EXPECT_EQ(le(v, f + 8, 4), 0x00000003U) << "file version 0.3";
    EXPECT_EQ(le(v, f + 12, 4), 0x00010000U) << "file version .1.0";
    EXPECT_EQ(le(v, f + 16, 4), 0x00000003U) << "product version 0.3";
    EXPECT_EQ(le(v, f + 20, 4), 0x00010000U) << "product version .1.0";
    const Bytes table = utf16("000004b0");
    EXPECT_NE(std::search(v.begin(), v.end(), table.begin(), table.end()), v.end())
        << "no neutral 1200 table";
    EXPECT_EQ(string_value(v, "FileVersion"), "0.3.1");
    EXPECT_EQ(string_value(v, "ProductVersion"), "0.3.1");
    EXPECT_EQ(string_value(v, "ProductName"), "vantorlix-launcher");
    EXPECT_EQ(string_value(v, "FileDescription"), "vantorlix-launcher");
    EXPECT_EQ(string_value(v, "CompanyName"), "vantorlix-launcher");
    const Bytes translation = utf16("Translation");
    const auto t = std::search(v.begin(), v.end(), translation.begin(), translation.end());
    ASSERT_NE(t, v.end());
    // Uses the same four-byte rounding as string_value; the value is two 16-bit words, 0 and then
    // 1200.
    const std::size_t value_at =
        (static_cast<std::size_t>(t - v.begin()) + translation.size() + 3) & ~std::size_t{3};
    EXPECT_EQ(le(v, value_at, 2), 0x0000U);
    EXPECT_EQ(le(v, value_at + 2, 2), 1200U);

    // The manifest asks for common controls 6 and for nothing else.
    const Resource* manifest = find(resources, kManifest, 1);
    ASSERT_NE(manifest, nullptr) << "no manifest";
    // The manifest bytes are searched as plain text, so only these attribute strings are checked,
    // not the XML structure.
    const std::string text(manifest->data.begin(), manifest->data.end());
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
    EXPECT_NE(text.find("version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(text.find("processorArchitecture=\"*\""), std::string::npos);
    EXPECT_NE(text.find("language=\"*\""), std::string::npos);
    EXPECT_EQ(text.find("requestedExecutionLevel"), std::string::npos);
    EXPECT_EQ(text.find("dpiAware"), std::string::npos);
    // parse_res has already dropped the empty opening record, so four is the full count.
    EXPECT_EQ(resources.size(), 4U) << "icon, icon group, version record and manifest, nothing else";
}

}  // namespace
