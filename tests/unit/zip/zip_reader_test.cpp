/*
 * Checks the ZIP reader against archives from other writers and against archives built in memory
 * by build_zip and then altered byte by byte. The tests cover every compression method, the end
 * and ZIP64 records, and overlapping or damaged data. Most tests parse bytes with Archive::open,
 * which checks the central directory, and then read entries through open_entry. Each entry is read
 * both in small pieces through read() and at once through read_all(), and both results must match.
 * Errors from opening the archive, opening an entry and reading it are each expected at their own
 * step, and each named error must also name its entry.
 */
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/zip/zip_builder.hpp"
#include "platform/zip/archive_buffer.hpp"
#include "platform/zip/zip_reader.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vantorlix::platform::zip;
using vantorlix::testing::build_zip;
using vantorlix::testing::Bytes;
using vantorlix::testing::bytes_of;
using vantorlix::testing::TempDir;
using vantorlix::testing::ZipEntry;
using vantorlix::testing::ZipOptions;

// Both folders come from build definitions and are joined to file names by plain concatenation, so
// each must end with a path separator.
std::string built_fixtures() {
    return VANTORLIX_ZIP_FIXTURES_BUILT;
}
std::string committed_fixtures() {
    return VANTORLIX_ZIP_FIXTURES_COMMITTED;
}

// A missing file records a failure but returns empty bytes, so the test carries on and reports its
// own mismatch as well.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) ADD_FAILURE() << "cannot read " << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whole entry through read() in small pieces, and through read_all(): both must agree.
std::expected<Bytes, std::string> read_in_pieces(const Archive& archive, std::size_t index,
                                                 std::size_t piece) {
    // Opening the entry is separate from reading it, so errors from open_entry and from read()
    // come back through the same result.
    auto reader = archive.open_entry(index);
    if (!reader) return std::unexpected(reader.error());
    Bytes out;
    Bytes buffer(piece);
    while (true) {
        auto got = reader->read(buffer);
        if (!got) return std::unexpected(got.error());
        // A read of zero bytes marks the end of the entry. Checksum and size checks are expected
        // to show as an error before that point, not as short data.
        if (*got == 0) return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}
std::expected<Bytes, std::string> read_whole(const Archive& archive, std::size_t index) {
    auto reader = archive.open_entry(index);
    if (!reader) return std::unexpected(reader.error());
    // The buffer is sized by the directory's uncompressed_size. read_all reports how much it
    // filled, and the vector is cut to that size.
    Bytes out(archive.entry(index).uncompressed_size);
    auto whole = reader->read_all(out);
    if (!whole.status) return std::unexpected(whole.status.error());
    out.resize(whole.size);
    return out;
}

// A little-endian field of `width` bytes at `pos`, read and written as a damaged or odd writer left it.
std::uint64_t field(const Bytes& bytes, std::size_t pos, int width) {
    // Byte pos + k goes to bits 8k to 8k + 7, so a 2-byte field at pos holds bytes[pos] + 256 *
    // bytes[pos + 1].
    std::uint64_t value = 0;
    for (int k = 0; k < width; ++k)
        value |= std::uint64_t{bytes[pos + k]} << (8 * k);
    return value;
}
void patch(Bytes& bytes, std::size_t pos, std::uint64_t value, int width) {
    // The inverse of field(): it writes the low `width` bytes of value and drops any higher bits.
    for (int k = 0; k < width; ++k)
        bytes[pos + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

TEST(ZipReader, DecodesEveryMethodToTheBytesOfOtherWriters) {
    struct Case {
        std::string path;
        std::uint16_t method;
    };
    const Case cases[] = {
        {built_fixtures() + "stored.zip", kStored},
        {built_fixtures() + "deflate.zip", kDeflate},
        {built_fixtures() + "bzip2.zip", kBzip2},
        {built_fixtures() + "lzma.zip", kLzma},  // with end marker
        {built_fixtures() + "deflate64-long.zip", kDeflate64},
        {committed_fixtures() + "deflate64.zip", kDeflate64},
        {committed_fixtures() + "xz.zip", kXz},
        {committed_fixtures() + "zstd.zip", kZstd},
    };
    // Every entry is read through both paths, and directories must read without error too. File
    // contents are compared with the matching file under the expected/ folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Bytes bytes = read_file(c.path);
        auto archive = Archive::open(bytes);
        ASSERT_TRUE(archive) << archive.error();
        bool method_seen = false;
        for (std::size_t i = 0; i < archive->size(); ++i) {
            const Entry& entry = archive->entry(i);
            SCOPED_TRACE(entry.name);
            method_seen = method_seen || entry.method == c.method;
            auto pieces = read_in_pieces(*archive, i, 777);
            auto whole = read_whole(*archive, i);
            ASSERT_TRUE(pieces) << pieces.error();
            ASSERT_TRUE(whole) << whole.error();
            if (entry.is_directory()) continue;
            const Bytes expected = read_file(built_fixtures() + "expected/" + entry.name);
            EXPECT_EQ(*pieces, expected);
            EXPECT_EQ(*whole, expected);
        }
        // Guards against a fixture that never uses the method its case names, which would pass
        // without testing it.
        EXPECT_TRUE(method_seen);
    }
}

TEST(ZipReader, MapsAWholeFileAsItsBytes) {
    const TempDir dir("zip-map-test");
    const std::string empty = (dir.path() / "empty.zip").string();
    // An empty file must map to no bytes instead of failing.
    std::ofstream(empty).close();
    for (const auto& path : {built_fixtures() + "deflate.zip", empty}) {
        SCOPED_TRACE(path);
        auto mapped = ArchiveBuffer::map_file(path);
        ASSERT_TRUE(mapped) << mapped.error();
        const auto bytes = mapped->bytes();
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), read_file(path));
    }
    auto missing = ArchiveBuffer::map_file((dir.path() / "missing.zip").string());
    ASSERT_FALSE(missing);
    // The error text for a missing file is the system's message for ENOENT.
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(ZipReader, DecodesLzmaWithoutEndMarker) {
    Bytes plain;
    for (int i = 0; i < 5000; ++i)
        plain.push_back(static_cast<std::uint8_t>((i * i) % 251));
    for (bool marker : {false, true}) {
        ZipEntry entry = ZipEntry::file("a.bin", "", kLzma);
        entry.data = plain;
        entry.packed = vantorlix::testing::lzma_zip_form(plain, marker);
        // General-purpose flag bit 1 marks an LZMA stream that ends with an end marker. Without
        // the marker, the decoder must stop at the recorded size.
        entry.flags = marker ? 2 : 0;
        const Bytes zip = build_zip({entry});
        auto archive = Archive::open(zip);
        ASSERT_TRUE(archive) << archive.error();
        auto pieces = read_in_pieces(*archive, 0, 1000);
        ASSERT_TRUE(pieces) << pieces.error();
        EXPECT_EQ(*pieces, plain) << "end marker " << marker;
    }
}

TEST(ZipReader, ChecksumAndSizeMismatchesFailTheRead) {
    const std::string text(3000, 'x');
    struct Case {
        const char* label;
        ZipEntry entry;
        const char* message;
    };
    auto with = [&](std::uint16_t method, std::optional<std::uint32_t> crc,
                    std::optional<std::uint64_t> size) {
        ZipEntry e = ZipEntry::file("Data/game.dat", text, method);
        e.crc = crc;
        // A recorded size of 2999 or 3001 against 3000 real bytes tests both directions. The CRC
        // stays right, so only the size check can fail.
        e.recorded_size = size;
        return e;
    };
    const Case cases[] = {
        {"stored, wrong CRC", with(kStored, 0x12345678, std::nullopt), "CRC-32 mismatch"},
        {"deflate, wrong CRC", with(kDeflate, 0x12345678, std::nullopt), "CRC-32 mismatch"},
        {"deflate, recorded size short", with(kDeflate, std::nullopt, 2999), "longer than its recorded size"},
        {"deflate, recorded size long", with(kDeflate, std::nullopt, 3001), "shorter than its recorded size"},
        {"stored, recorded size long", with(kStored, std::nullopt, 3001), "shorter than its recorded size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes zip = build_zip({c.entry});
        auto archive = Archive::open(zip);
        ASSERT_TRUE(archive) << archive.error();
        // open_entry must succeed: the mismatch can only be found once the data has been decoded.
        ASSERT_TRUE(archive->open_entry(0)) << "the mismatch shows while reading, not when opening";
        for (auto result : {read_in_pieces(*archive, 0, 100), read_whole(*archive, 0)}) {
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().find("entry 'Data/game.dat'"), std::string::npos) << result.error();
            EXPECT_NE(result.error().find(c.message), std::string::npos) << result.error();
        }
    }
}

TEST(ZipReader, DamagedCompressedDataFailsTheReadWithoutCrashing) {
    const Bytes bytes = read_file(committed_fixtures() + "deflate64.zip");
    auto archive = Archive::open(bytes);
    ASSERT_TRUE(archive);
    for (std::size_t i = 0; i < archive->size(); ++i) {
        const Entry& entry = archive->entry(i);
        if (entry.method != kDeflate64) continue;
        // Cut the entry's data short, then flip bits in the middle of it.
        for (int damage = 0; damage < 2; ++damage) {
            ZipEntry copy = ZipEntry::file(entry.name, "", kDeflate64);
            auto reader = archive->open_entry(i);
            ASSERT_TRUE(reader);
            Bytes plain(entry.uncompressed_size);
            // The decoded original becomes the copy's recorded data, so only the packed bytes
            // differ from a sound entry.
            ASSERT_TRUE(reader->read_all(plain).status);
            copy.data = plain;
            // The packed data is taken to start 30 bytes past the local header, plus the name.
            const std::size_t start = entry.local_header_offset + 30 + entry.name.size();
            Bytes packed(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                         bytes.begin() + static_cast<std::ptrdiff_t>(start + entry.compressed_size));
            if (damage == 0) {
                packed.resize(packed.size() / 2);
            } else {
                // XORs 16 bytes with 0x5A starting a third of the way into the stream.
                for (std::size_t k = packed.size() / 3; k < packed.size() / 3 + 16; ++k)
                    packed[k] ^= 0x5A;
            }
            copy.packed = packed;
            const Bytes zip = build_zip({copy});
            auto damaged = Archive::open(zip);
            ASSERT_TRUE(damaged);
            auto result = read_in_pieces(*damaged, 0, 4096);
            // Either damage must be reported as an error naming the entry, never as wrong output
            // or a crash.
            ASSERT_FALSE(result) << entry.name << " damage " << damage;
            EXPECT_NE(result.error().find("entry '" + entry.name + "'"), std::string::npos) << result.error();
        }
    }
}

TEST(ZipReader, RefusesBytesThatAreNotAReadableArchive) {
    const Bytes good = build_zip({ZipEntry::file("a.txt", "alpha"), ZipEntry::file("b.txt", "beta")});
    Bytes count_too_high = good;
    // Byte 10 of the 22-byte end record is the low byte of its total entry count.
    count_too_high[count_too_high.size() - 22 + 10] = 3;  // total entries: 3, but two are listed
    Bytes directory_cut = good;
    // Only the low byte of the 4-byte directory size at offset 12 is read, which is enough here
    // because two short entries keep the directory under 256 bytes.
    const std::size_t cd_size = directory_cut[directory_cut.size() - 22 + 12];
    // Removes the directory's second half just before the end record, leaving the recorded offset
    // and size pointing past what is left.
    directory_cut.erase(directory_cut.end() - 22 - static_cast<std::ptrdiff_t>(cd_size / 2),
                        directory_cut.end() - 22);
    Bytes offset_beyond = good;
    // Byte 19 is the high byte of the directory offset at offset 16. Setting it to 0x7F puts the
    // offset far beyond this small archive.
    offset_beyond[offset_beyond.size() - 22 + 19] = 0x7F;
    // The end record counts one entry of the two: with the directory's size left as it is, and with the
    // size cut to the first entry's record, so that the second one sits between the directory and the end.
    Bytes count_too_low = good;
    // Offsets 8 and 10 hold the entry counts for this disk and for the whole archive. Both are set
    // to 1, while the directory keeps two records.
    count_too_low[count_too_low.size() - 22 + 8] = count_too_low[count_too_low.size() - 22 + 10] = 1;
    Bytes count_and_size_too_low = count_too_low;
    // 46 + 5 is one central record with a 5-byte name, "a.txt", so the recorded size covers only
    // the first entry.
    count_and_size_too_low[count_and_size_too_low.size() - 22 + 12] = 46 + 5;
    // Bytes between the directory and its end record, and between the directory and the ZIP64 end record.
    const Bytes junk = bytes_of("garbage");
    Bytes gap = good;
    gap.insert(gap.end() - 22, junk.begin(), junk.end());
    ZipOptions zip64_end;
    zip64_end.zip64_end = true;
    Bytes zip64_gap = build_zip({ZipEntry::file("a.txt", "alpha")}, zip64_end);
    // 22 + 20 + 56 bytes from the end is where the ZIP64 end record starts: it comes before the
    // 20-byte locator and the 22-byte end record.
    zip64_gap.insert(zip64_gap.end() - 22 - 20 - 56, junk.begin(), junk.end());
    struct Case {
        const char* label;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, "end of central directory record not found"},
        {"an HTML page", bytes_of("<html><body>Not Found</body></html>"),
         "end of central directory record not found"},
        {"entry count above the directory", count_too_high, "central directory is truncated"},
        {"directory cut short", directory_cut, "central directory"},
        {"directory offset past the end", offset_beyond, "central directory lies outside the archive"},
        {"entry count below the directory", count_too_low,
         "lists more entries than the 1 its end record counts"},
        {"entry count and size below the directory", count_and_size_too_low,
         "lists more entries than the 1 its end record counts"},
        {"bytes before the end record", gap, "central directory is damaged: 7 bytes lie between"},
        {"bytes before the ZIP64 end record", zip64_gap, "central directory is damaged: 7 bytes lie between"},
    };
    for (const auto& c : cases) {
        auto archive = Archive::open(c.bytes);
        ASSERT_FALSE(archive) << c.label;
        EXPECT_NE(archive.error().find(c.message), std::string::npos) << c.label << ": " << archive.error();
    }
}

TEST(ZipReader, ReadsEndRecordWithCommentAndZip64Records) {
    const std::vector<ZipEntry> entries = {ZipEntry::file("one.txt", "first entry"),
                                           ZipEntry::file("two.txt", std::string(5000, 'z'), kDeflate)};
    std::vector<ZipEntry> zip64_entries = entries;
    for (auto& e : zip64_entries)
        e.zip64 = true;
    ZipOptions with_comment;
    // The comment holds the end-record signature, so a search from the file's end could stop
    // inside the comment instead of at the real record.
    with_comment.comment = "made for a test PK\x05\x06 with a fake signature";
    ZipOptions zip64_end;
    zip64_end.zip64_end = true;
    struct Case {
        const char* label;
        Bytes bytes;
    };
    const Case cases[] = {
        {"comment", build_zip(entries, with_comment)},
        {"ZIP64 end record and extra fields", build_zip(zip64_entries, zip64_end)},
        {"ZIP64 extra fields only", build_zip(zip64_entries)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto archive = Archive::open(c.bytes);
        ASSERT_TRUE(archive) << archive.error();
        ASSERT_EQ(archive->size(), 2u);
        EXPECT_EQ(archive->entry(1).name, "two.txt");
        EXPECT_EQ(archive->entry(1).uncompressed_size, 5000u);
        auto two = read_in_pieces(*archive, 1, 512);
        ASSERT_TRUE(two) << two.error();
        EXPECT_EQ(*two, Bytes(5000, 'z'));
        auto one = read_whole(*archive, 0);
        ASSERT_TRUE(one) << one.error();
        EXPECT_EQ(*one, bytes_of("first entry"));
    }
}

TEST(ZipReader, ReadsADirectoryWhoseCountWrappedPastSixteenBits) {
    // 70,000 entries and no ZIP64 records: the end record counts 70,000 - 65,536 = 4,464 of them.
    constexpr std::size_t kMany = 70'000;
    std::vector<ZipEntry> many;
    many.reserve(kMany);
    for (std::size_t i = 0; i < kMany; ++i)
        many.push_back(ZipEntry::file("f/" + std::to_string(i), std::to_string(i)));
    const Bytes wrapped = build_zip(many);
    const std::size_t end = wrapped.size() - 22;
    // 70,000 - 65,536 = 4,464: the 2-byte count has wrapped once. The reader must accept a
    // directory of exactly 65,536 more records than counted.
    ASSERT_EQ(field(wrapped, end + 10, 2), 4464u);
    Bytes off_by_one = wrapped;
    patch(off_by_one, end + 8, 4465, 2);
    // 4,465 matches no wrap of 70,000, so the directory holds more records than any reading of the
    // count allows.
    patch(off_by_one, end + 10, 4465, 2);
    // A directory size short by the same 65,536 leaves its last entries between the directory and the end.
    Bytes size_short = wrapped;
    // The size is lowered by exactly 65,536 so the directory ends early, while the entry records
    // after it still reach the end record.
    patch(size_short, end + 12, field(wrapped, end + 12, 4) - 65536, 4);
    // ZIP64 counts are 64 bits wide and never wrap.
    ZipOptions zip64_end;
    zip64_end.zip64_end = true;
    Bytes zip64 = build_zip(many, zip64_end);
    // Offsets 24 and 32 of the 56-byte ZIP64 end record are its two 8-byte entry counts. A count
    // set to 4,464 cannot be read as wrapped, because 64-bit counts never wrap.
    patch(zip64, zip64.size() - 22 - 20 - 56 + 24, 4464, 8);
    patch(zip64, zip64.size() - 22 - 20 - 56 + 32, 4464, 8);
    struct Case {
        const char* label;
        const Bytes& bytes;
        const char* refusal;  // nothing: read whole
    };
    const Case cases[] = {
        {"count wrapped once", wrapped, nullptr},
        {"count one above the wrap", off_by_one, "lists more entries than the 4465 its end record counts"},
        {"directory size short by 65,536", size_short,
         "lists more entries than the 4464 its end record counts"},
        {"ZIP64 count low by 65,536", zip64, "lists more entries than the 4464 its end record counts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto archive = Archive::open(c.bytes);
        if (c.refusal) {
            ASSERT_FALSE(archive);
            EXPECT_NE(archive.error().find(c.refusal), std::string::npos) << archive.error();
            continue;
        }
        ASSERT_TRUE(archive) << archive.error();
        ASSERT_EQ(archive->size(), kMany);
        // Index 65,536 is the first entry past 16 bits, and it must still carry its own name.
        EXPECT_EQ(archive->entry(65'536).name, "f/65536");
        auto last = read_whole(*archive, kMany - 1);
        ASSERT_TRUE(last) << last.error();
        EXPECT_EQ(*last, bytes_of("69999"));
    }
}

TEST(ZipReader, TakesTheLastEndRecordNeverOneInsideEntryData) {
    // An archive stored whole as the first entry: its end records are signatures inside that entry's data,
    // with a directory of their own that is not this archive's.
    ZipOptions zip64_end;
    zip64_end.zip64_end = true;
    const Bytes inner = build_zip({ZipEntry::file("inner.txt", "from the stored archive")}, zip64_end);
    const std::vector<ZipEntry> entries = {
        ZipEntry::file("inner.zip", std::string(inner.begin(), inner.end())),
        ZipEntry::file("outer.txt", "from the archive itself")};
    const std::string comment = "note";
    // The last end record claims a comment longer than the bytes left: by one, and by far.
    const auto long_comment = [&](ZipOptions options, std::uint64_t claimed) {
        options.comment = comment;
        Bytes zip = build_zip(entries, options);
        // The 2-byte comment length sits just before the comment, at the end of the end record.
        patch(zip, zip.size() - comment.size() - 2, claimed, 2);
        return zip;
    };
    // Worse: the stored archive's end record claims a comment reaching exactly to the end of the file.
    Bytes spanning = long_comment({}, comment.size() + 1);
    // Inner is stored as the first entry, so it starts after a 30-byte local header and its 9-byte
    // name. Its own end record is its last 22 bytes.
    const std::size_t inner_end = 30 + std::string("inner.zip").size() + inner.size() - 22;
    // Offset 20 of the inner end record is its comment length. The value makes that comment end
    // exactly at the file's last byte, so that record looks complete while the real last one
    // claims too much.
    patch(spanning, inner_end + 20, spanning.size() - inner_end - 22, 2);
    ZipOptions behind_stub;
    behind_stub.prefix = bytes_of("MZ");
    // The 2000-byte stub comes before the archive and moves every offset the reader must resolve.
    behind_stub.prefix.resize(2000, 0x90);
    // The ZIP64 locator points at the stored archive's ZIP64 end record.
    Bytes locator_inside = build_zip(entries, zip64_end);
    // The inner ZIP64 end record lies 20 + 56 bytes before its end record.
    const std::size_t inner_record = inner_end - 20 - 56;
    // Offset 8 of the outer locator is the position of the ZIP64 end record, and it is pointed at
    // the copy inside the first entry's data.
    patch(locator_inside, locator_inside.size() - 22 - 20 + 8, inner_record, 8);
    struct Case {
        const char* label;
        Bytes bytes;
    };
    const Case cases[] = {
        {"comment short by one byte", long_comment({}, comment.size() + 1)},
        {"comment short by far", long_comment({}, 0xFFFF)},
        {"comment short, an earlier one reaching the end", spanning},
        {"comment short by one byte, behind a self-extractor", long_comment(behind_stub, comment.size() + 1)},
        {"ZIP64 locator into entry data", locator_inside},
    };
    // Each case must still find the outer directory of two entries and read outer.txt correctly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto archive = Archive::open(c.bytes);
        ASSERT_TRUE(archive) << archive.error();
        ASSERT_EQ(archive->size(), 2u);
        EXPECT_EQ(archive->entry(0).name, "inner.zip");
        auto outer = read_whole(*archive, 1);
        ASSERT_TRUE(outer) << outer.error();
        EXPECT_EQ(*outer, bytes_of("from the archive itself"));
    }
}

TEST(ZipReader, ReadsArchivesBehindASelfExtractorsProgram) {
    Bytes stub = bytes_of("MZ");
    stub.resize(3000, 0x90);
    const std::vector<ZipEntry> entries = {ZipEntry::file("one.txt", "first entry"),
                                           ZipEntry::file("two.txt", std::string(5000, 'z'), kDeflate)};
    std::vector<ZipEntry> zip64_entries = entries;
    for (auto& e : zip64_entries)
        e.zip64 = true;
    ZipOptions plain;
    plain.prefix = stub;
    ZipOptions counted = plain;
    // With prefix_counted, the recorded offsets already include the stub. Without it, they count
    // from where the archive starts, and the reader must work out the gap.
    counted.prefix_counted = true;
    ZipOptions zip64 = plain;
    zip64.zip64_end = true;
    struct Case {
        const char* label;
        Bytes bytes;
    };
    const Case cases[] = {
        {"offsets from the archive's start", build_zip(entries, plain)},
        {"offsets from the file's start", build_zip(entries, counted)},
        {"ZIP64 records, offsets from the archive's start", build_zip(zip64_entries, zip64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto archive = Archive::open(c.bytes);
        ASSERT_TRUE(archive) << archive.error();
        ASSERT_EQ(archive->size(), 2u);
        // A 4-byte piece size makes read() return many short reads for a short stored entry.
        auto one = read_in_pieces(*archive, 0, 4);
        auto two = read_whole(*archive, 1);
        ASSERT_TRUE(one) << one.error();
        ASSERT_TRUE(two) << two.error();
        EXPECT_EQ(*one, bytes_of("first entry"));
        EXPECT_EQ(*two, Bytes(5000, 'z'));
    }
}

TEST(ZipReader, RefusesEntriesWhoseDataOverlap) {
    // One stored entry whose data quotes a whole local header and data: an entry that points into it
    // shares its bytes (the overlapping-entries zip bomb); so does one that points at the same header.
    const Bytes inner = build_zip({ZipEntry::file("inner.bin", std::string(4000, 'k'), kDeflate)});
    // Drops the 22-byte end record and the 46 + 9 byte central record for "inner.bin", keeping
    // only the local header and packed data.
    const std::string quoted(inner.begin(), inner.end() - 22 - 46 - 9);
    const std::string outer_name = "outer.bin";
    ZipEntry inside = ZipEntry::file("inner.bin", std::string(4000, 'k'), kDeflate);
    // 30 + 9 is where outer.bin's data starts, so this entry's local header is the quoted one
    // inside that data.
    inside.local_offset = 30 + outer_name.size();
    ZipEntry same = ZipEntry::file("copy.bin", quoted);
    // Offset 0 is outer.bin's own local header, so two directory records would claim the same
    // bytes.
    same.local_offset = 0;
    struct Case {
        const char* label;
        std::vector<ZipEntry> entries;
        const char* names;
    };
    const Case cases[] = {
        {"inside another entry's data",
         {ZipEntry::file(outer_name, quoted), inside},
         "entry 'outer.bin' and entry 'inner.bin' overlap"},
        {"the same local header", {ZipEntry::file(outer_name, quoted), same}, "overlap in the archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes zip = build_zip(c.entries);
        auto archive = Archive::open(zip);
        ASSERT_FALSE(archive);
        EXPECT_NE(archive.error().find(c.names), std::string::npos) << archive.error();
    }
    // The quoted archive is sound by itself, and so is the outer one without the pointing entry.
    EXPECT_TRUE(Archive::open(inner));
    EXPECT_TRUE(Archive::open(build_zip({ZipEntry::file(outer_name, quoted)})));
}

TEST(ZipReader, ReadsEntriesWithDataDescriptors) {
    ZipEntry stored = ZipEntry::file("a.txt", "descriptor after the data");
    ZipEntry deflated = ZipEntry::file("b.txt", std::string(4000, 'q'), kDeflate);
    // Both entries carry data descriptors, so their sizes and CRC follow the data, and the reader
    // must use the central directory's values.
    stored.data_descriptor = deflated.data_descriptor = true;
    const Bytes zip = build_zip({stored, deflated});
    auto archive = Archive::open(zip);
    ASSERT_TRUE(archive) << archive.error();
    auto a = read_in_pieces(*archive, 0, 7);
    auto b = read_whole(*archive, 1);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*a, bytes_of("descriptor after the data"));
    EXPECT_EQ(*b, Bytes(4000, 'q'));
}

// Names without general-purpose bit 11 (0x800) are converted from code page 437 to UTF-8. With the
// bit set, they are taken as UTF-8 and any ill-formed sequence is replaced.
TEST(ZipReader, DecodesNamesAsCodePage437UnlessFlaggedUtf8) {
    struct Case {
        std::string raw;
        std::uint16_t flags;
        std::string name;
    };
    const Case cases[] = {
        {"caf\x82.txt", 0, "caf\xC3\xA9.txt"},                        // é
        {"\x80\x9B\xE1\xFF", 0, "\xC3\x87\xC2\xA2\xC3\x9F\xC2\xA0"},  // Ç ¢ ß no-break space
        {"\xC9\xCD\xBB", 0, "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},  // ╔═╗
        {"plain/ascii.txt", 0, "plain/ascii.txt"},
        {"caf\xC3\xA9.txt", 0x800, "caf\xC3\xA9.txt"},
        {"bad\xFF.txt", 0x800, "bad\xEF\xBF\xBD.txt"},  // ill-formed UTF-8 becomes U+FFFD
    };
    for (const auto& c : cases) {
        ZipEntry entry = ZipEntry::file("", "x");
        // The raw bytes are set after construction, so they reach the archive exactly as written,
        // including bytes that are not UTF-8.
        entry.name = bytes_of(c.raw);
        entry.flags = c.flags;
        const Bytes zip = build_zip({entry});
        auto archive = Archive::open(zip);
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->entry(0).name, c.name);
    }
}

TEST(ZipReader, RefusesEncryptedAndUnknownEntriesWhenOpened) {
    struct Case {
        std::uint16_t method;
        std::uint16_t flags;
        const char* message;
    };
    const Case cases[] = {
        {kStored, 0x0001, "encrypted"},
        {kDeflate, 0x0041, "encrypted"},  // strong encryption
        {99, 0, "encrypted"},             // AES
        {98, 0, "unsupported compression method 98"},
        {1, 0, "unsupported compression method 1"},
    };
    for (const auto& c : cases) {
        ZipEntry entry = ZipEntry::file("Saves/slot1.sav", "secret");
        entry.method = c.method;
        entry.packed = bytes_of("opaque");
        entry.flags = c.flags;
        const Bytes zip = build_zip({entry});
        auto archive = Archive::open(zip);
        // Encrypted and unknown entries are refused only by open_entry, so an archive that holds
        // them can still be listed.
        ASSERT_TRUE(archive) << "listing the entry works; opening it does not";
        auto reader = archive->open_entry(0);
        ASSERT_FALSE(reader);
        EXPECT_NE(reader.error().find("entry 'Saves/slot1.sav'"), std::string::npos) << reader.error();
        EXPECT_NE(reader.error().find(c.message), std::string::npos) << reader.error();
    }
}

TEST(ZipReader, ExposesUnixModeOnlyFromUnixHosts) {
    struct Case {
        std::uint16_t made_by;
        std::uint32_t external;
        std::optional<std::uint32_t> mode;
    };
    // The high byte of made_by is the host. Host 3 gives the upper 16 bits of the external
    // attributes as a mode, including file type bits and setuid. Other hosts, and a Unix mode of
    // 0, give none.
    const Case cases[] = {
        {0x0314, 0100755u << 16, 0100755u},
        {0x031E, (0104777u << 16) | 0x20, 0104777u},
        {0x0014, 0x20, std::nullopt},            // FAT host: DOS attributes only
        {0x0A14, 0100755u << 16, std::nullopt},  // NTFS host
        {0x0314, 0, std::nullopt},               // Unix host that recorded nothing
    };
    for (const auto& c : cases) {
        ZipEntry entry = ZipEntry::file("run.sh", "#!/bin/sh\n");
        entry.made_by = c.made_by;
        entry.external = c.external;
        const Bytes zip = build_zip({entry});
        auto archive = Archive::open(zip);
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->entry(0).unix_mode(), c.mode) << std::hex << c.made_by;
    }
}

TEST(ZipReader, RefusesAnEntryWhoseLocalHeaderIsMissing) {
    Bytes zip = build_zip({ZipEntry::file("a.txt", "alpha")});
    auto archive = Archive::open(zip);
    ASSERT_TRUE(archive);
    // Point the directory's local-header offset into the directory itself.
    const std::size_t cd = zip.size() - 22 - (46 + 5);
    // Offset 42 of a central record is the low byte of its local-header offset. Archive::open
    // still accepts the archive, and only open_entry finds that no local header is at that offset.
    zip[cd + 42] = 0x30;
    auto moved = Archive::open(zip);
    ASSERT_TRUE(moved);
    auto reader = moved->open_entry(0);
    ASSERT_FALSE(reader);
    EXPECT_NE(reader.error().find("local file header"), std::string::npos) << reader.error();
}

}  // namespace
