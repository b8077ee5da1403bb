#include "platform/zip/zip_reader.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "platform/zip/decoder.hpp"

namespace vantorlix::platform::zip {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kZip64ExtraTag = 0x0001;
constexpr std::uint16_t kFlagEncrypted = 1u << 0;
constexpr std::uint16_t kFlagStrongEncryption = 1u << 6;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
constexpr std::uint16_t kMethodAes = 99;
constexpr std::uint8_t kHostUnix = 3;

// Code page 437, bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr std::array<std::uint16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string from_cp437(std::span<const std::uint8_t> bytes) {
    // Names are mostly ASCII, the same in both encodings: that run is copied at once.
    const auto high = std::ranges::find_if(bytes, [](std::uint8_t b) { return b >= 0x80; });
    std::string out(bytes.begin(), high);
    for (auto it = high; it != bytes.end(); ++it)
        append_utf8(out, *it < 0x80 ? *it : kCp437High[*it - 0x80]);
    return out;
}

// A name flagged as UTF-8 is taken as it is; ill-formed sequences become U+FFFD so that every name the
// reader hands out is well-formed.
std::string from_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1Fu, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0Fu, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07u, min = 0x10000;
        }
        bool ok = len != 0 && i + len <= bytes.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (bytes[i + k] & 0x3Fu);
        }
        ok = ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (ok) {
            append_utf8(out, cp);
            i += len;
        } else {
            append_utf8(out, 0xFFFD);
            ++i;
        }
    }
    return out;
}

// Little-endian fields at a checked position.
class Cursor {
  public:
    Cursor(std::span<const std::uint8_t> bytes, std::size_t pos) : bytes_(bytes), pos_(pos) {}
    bool has(std::size_t count) const { return pos_ <= bytes_.size() && bytes_.size() - pos_ >= count; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
    std::uint64_t u64() { return get(8); }
    std::span<const std::uint8_t> take(std::size_t count) {
        auto part = bytes_.subspan(pos_, count);
        pos_ += count;
        return part;
    }
    void skip(std::size_t count) { pos_ += count; }
    std::size_t pos() const { return pos_; }

  private:
    std::uint64_t get(int count) {
        std::uint64_t value = 0;
        for (int k = 0; k < count; ++k)
            value |= std::uint64_t{bytes_[pos_ + k]} << (8 * k);
        pos_ += count;
        return value;
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_;
};

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t pos) {
    return Cursor(bytes, pos).u32();
}

// The end record: the last signature near the end, its comment cut short where it claims more bytes than
// are left. An earlier signature is entry data (an archive stored in the archive, whose directory is not
// this one's), save a record whose comment reaches exactly to the end and so holds the later signatures,
// and that only while the last of them lacks the fields of a whole single-disk record.
std::optional<std::size_t> find_end_record(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kEndSize) return std::nullopt;
    const std::size_t last = bytes.size() - kEndSize;
    const std::size_t first = last > 0xFFFF ? last - 0xFFFF : 0;
    std::optional<std::size_t> latest;
    for (std::size_t pos = last + 1; pos-- > first;) {
        if (read_u32(bytes, pos) != kEndSignature) continue;
        Cursor record(bytes, pos + 4);
        const std::uint16_t disk = record.u16();
        const std::uint16_t cd_disk = record.u16();
        const std::uint16_t on_disk = record.u16();
        const std::uint16_t total = record.u16();
        record.skip(8);
        const std::size_t comment = record.u16();
        if (pos + kEndSize + comment == bytes.size()) return pos;
        if (latest) continue;
        if (disk == 0 && cd_disk == 0 && on_disk == total) return pos;
        latest = pos;
    }
    return latest;
}

std::string quoted(std::string_view name) {
    std::string text = "entry '";
    text.append(name);
    text.append("'");
    return text;
}

std::string hex32(std::uint32_t value) {
    std::array<char, 9> text{};
    std::snprintf(text.data(), text.size(), "%08x", value);
    return text.data();
}

std::expected<void, std::string> apply_zip64_extra(Entry& entry, std::span<const std::uint8_t> extra,
                                                   bool need_uncompressed, bool need_compressed,
                                                   bool need_offset) {
    Cursor cursor(extra, 0);
    while (cursor.has(4)) {
        const std::uint16_t tag = cursor.u16();
        const std::uint16_t size = cursor.u16();
        if (!cursor.has(size)) break;
        if (tag != kZip64ExtraTag) {
            cursor.skip(size);
            continue;
        }
        Cursor field(cursor.take(size), 0);
        // Only the values that the fixed header could not hold are present, always in this order.
        if (need_uncompressed) {
            if (!field.has(8)) break;
            entry.uncompressed_size = field.u64();
            need_uncompressed = false;
        }
        if (need_compressed) {
            if (!field.has(8)) break;
            entry.compressed_size = field.u64();
            need_compressed = false;
        }
        if (need_offset) {
            if (!field.has(8)) break;
            entry.local_header_offset = field.u64();
            need_offset = false;
        }
        break;
    }
    if (need_uncompressed || need_compressed || need_offset) {
        return std::unexpected("ZIP64 extra field of " + quoted(entry.name) + " is missing or too short");
    }
    return {};
}

}  // namespace

std::optional<std::uint32_t> Entry::unix_mode() const {
    const std::uint32_t mode = external_attributes >> 16;
    if ((version_made_by >> 8) != kHostUnix || mode == 0) return std::nullopt;
    return mode;
}

std::expected<Archive, std::string> Archive::open(std::span<const std::uint8_t> bytes) {
    const auto end = find_end_record(bytes);
    if (!end) return std::unexpected(std::string("end of central directory record not found"));
    Cursor record(bytes, *end + 4);
    const std::uint16_t disk = record.u16();
    const std::uint16_t cd_disk = record.u16();
    record.skip(2);
    std::uint64_t count = record.u16();
    std::uint64_t cd_size = record.u32();
    std::uint64_t cd_offset = record.u32();
    // Where the directory really ends: the end record, or the ZIP64 end record before it.
    std::size_t cd_limit = *end;
    bool has_zip64_records = false;

    if (*end >= kZip64LocatorSize && read_u32(bytes, *end - kZip64LocatorSize) == kZip64LocatorSignature) {
        const std::size_t locator_at = *end - kZip64LocatorSize;
        Cursor locator(bytes, locator_at + 8);
        std::uint64_t at = locator.u64();
        // The record ends where the locator begins; a signature elsewhere is entry data.
        const auto is_zip64_end = [&](std::uint64_t pos) {
            if (pos > locator_at || locator_at - pos < kZip64EndSize) return false;
            Cursor zip64(bytes, static_cast<std::size_t>(pos));
            return zip64.u32() == kZip64EndSignature && zip64.u64() == locator_at - pos - 12;
        };
        // Behind a prefix (a self-extractor) the locator's offset is short by the prefix's length; the
        // record then sits right before the locator, as writers place it.
        if (!is_zip64_end(at) && locator_at >= kZip64EndSize) at = locator_at - kZip64EndSize;
        if (!is_zip64_end(at)) {
            return std::unexpected(std::string("ZIP64 end of central directory record not found"));
        }
        Cursor zip64(bytes, static_cast<std::size_t>(at));
        zip64.skip(4 + 8 + 2 + 2);
        const std::uint32_t disk64 = zip64.u32();
        const std::uint32_t cd_disk64 = zip64.u32();
        zip64.skip(8);
        count = zip64.u64();
        cd_size = zip64.u64();
        cd_offset = zip64.u64();
        if (disk64 != 0 || cd_disk64 != 0) {
            return std::unexpected(std::string("archives split over several disks are not supported"));
        }
        cd_limit = static_cast<std::size_t>(at);
        has_zip64_records = true;
    } else if (disk != 0 || cd_disk != 0) {
        return std::unexpected(std::string("archives split over several disks are not supported"));
    }

    if (cd_offset > cd_limit || cd_size > cd_limit - cd_offset) {
        return std::unexpected(std::string("central directory lies outside the archive"));
    }
    // Bytes before the archive proper (a self-extractor's program) move everything by their length while
    // the recorded offsets still count from the archive's own start. The application note lets a reader
    // correct them by the distance between where the directory is said to end and where it does.
    // When the directory is found where it is said to start, the offsets already count the prefix, and
    // whatever lies between the directory and its end record is damage.
    const std::uint64_t gap = cd_limit - (cd_offset + cd_size);
    const auto central_header_at = [&](std::uint64_t pos) {
        return read_u32(bytes, static_cast<std::size_t>(pos)) == kCentralHeaderSignature;
    };
    std::uint64_t prefix = 0;
    if (gap != 0 && !central_header_at(cd_offset) && (cd_size == 0 || central_header_at(cd_offset + gap))) {
        prefix = gap;
    }
    cd_offset += prefix;
    if (count > cd_size / kCentralHeaderSize) {
        return std::unexpected(std::string("central directory is truncated"));
    }
    const auto directory =
        bytes.subspan(static_cast<std::size_t>(cd_offset), static_cast<std::size_t>(cd_size));
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    Cursor cursor(directory, 0);
    // An end record that counts fewer entries than its directory lists would hide the rest: the archive
    // would unpack "successfully" with files missing. Packers that write no ZIP64 records let the 16-bit
    // count wrap past 65,535 entries, though; such a directory is read on past the count, and whole when
    // its entries fill exactly the recorded size and outnumber the count by whole turns of the counter.
    const auto lists_more = [&] {
        return std::unexpected("central directory lists more entries than the " + std::to_string(count) +
                               " its end record counts");
    };
    bool past_count = false;
    const auto damage = [&](std::string text) {
        return past_count ? lists_more() : std::unexpected(std::move(text));
    };
    for (std::uint64_t i = 0;; ++i) {
        if (i == count) {
            if (!cursor.has(4) || read_u32(directory, cursor.pos()) != kCentralHeaderSignature) break;
            if (has_zip64_records) return lists_more();
            past_count = true;
        }
        if (past_count && cursor.pos() == directory.size()) break;
        if (!cursor.has(kCentralHeaderSize) || cursor.u32() != kCentralHeaderSignature) {
            return damage("central directory is truncated or damaged at entry " + std::to_string(i));
        }
        Entry entry;
        entry.version_made_by = cursor.u16();
        cursor.skip(2);
        entry.flags = cursor.u16();
        entry.method = cursor.u16();
        cursor.skip(4);
        entry.crc32 = cursor.u32();
        entry.compressed_size = cursor.u32();
        entry.uncompressed_size = cursor.u32();
        const std::uint16_t name_size = cursor.u16();
        const std::uint16_t extra_size = cursor.u16();
        const std::uint16_t comment_size = cursor.u16();
        cursor.skip(4);
        entry.external_attributes = cursor.u32();
        entry.local_header_offset = cursor.u32();
        if (!cursor.has(std::size_t{name_size} + extra_size + comment_size)) {
            return damage("central directory is truncated at entry " + std::to_string(i));
        }
        const auto raw_name = cursor.take(name_size);
        entry.name = (entry.flags & kFlagUtf8) != 0 ? from_utf8(raw_name) : from_cp437(raw_name);
        const auto extra = cursor.take(extra_size);
        cursor.skip(comment_size);
        const bool need_uncompressed = entry.uncompressed_size == 0xFFFFFFFF;
        const bool need_compressed = entry.compressed_size == 0xFFFFFFFF;
        const bool need_offset = entry.local_header_offset == 0xFFFFFFFF;
        if (need_uncompressed || need_compressed || need_offset) {
            auto applied = apply_zip64_extra(entry, extra, need_uncompressed, need_compressed, need_offset);
            if (!applied) return damage(std::move(applied.error()));
        }
        entry.local_header_offset += prefix;
        entries.push_back(std::move(entry));
    }
    if (past_count && (entries.size() - count) % 0x10000 != 0) return lists_more();
    const std::size_t after = static_cast<std::size_t>(cd_offset) + cursor.pos();
    if (Cursor(bytes, after).has(4) && read_u32(bytes, after) == kCentralHeaderSignature) return lists_more();
    if (gap != prefix) {
        return std::unexpected("central directory is damaged: " + std::to_string(gap) +
                               " bytes lie between it and its end record");
    }
    Archive archive(bytes, std::move(entries));
    if (auto overlap = archive.find_overlap(); !overlap) return std::unexpected(std::move(overlap.error()));
    return archive;
}

// Where an entry's data starts, behind its local header, and the header's flags; the text says what is wrong
// with the header.
std::expected<Archive::LocalHeader, std::string> Archive::local_header(const Entry& entry) const {
    Cursor local(bytes_,
                 static_cast<std::size_t>(std::min<std::uint64_t>(entry.local_header_offset, SIZE_MAX)));
    if (entry.local_header_offset > bytes_.size() || !local.has(kLocalHeaderSize) ||
        local.u32() != kLocalHeaderSignature) {
        return std::unexpected(std::string("local file header not found"));
    }
    local.skip(2);
    const std::uint16_t flags = local.u16();
    local.skip(2 + 4 + 4 + 4 + 4);
    const std::size_t name_size = local.u16();
    const std::size_t extra_size = local.u16();
    if (!local.has(name_size + extra_size))
        return std::unexpected(std::string("local file header is truncated"));
    const std::size_t start = local.pos() + name_size + extra_size;
    if (entry.compressed_size > bytes_.size() - start)
        return std::unexpected(std::string("data runs past the end of the archive"));
    return LocalHeader{start, flags};
}

// Where an entry's local header and data lie; nothing when its local header cannot be read, which
// open_entry reports for that entry.
std::optional<std::pair<std::uint64_t, std::uint64_t>> Archive::extent(const Entry& entry) const {
    const auto local = local_header(entry);
    if (!local) return std::nullopt;
    return std::pair{entry.local_header_offset, local->data_start + entry.compressed_size};
}

// Entries that share their bytes (the overlapping-entries zip bomb: one small stream named by thousands of
// entries) are refused before anything is unpacked; no writer produces them.
std::expected<void, std::string> Archive::find_overlap() const {
    struct Span {
        std::uint64_t begin;
        std::uint64_t end;
        std::size_t index;
    };
    std::vector<Span> spans;
    spans.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (const auto where = extent(entries_[i])) spans.push_back({where->first, where->second, i});
    }
    std::ranges::sort(spans, {}, &Span::begin);
    for (std::size_t k = 1; k < spans.size(); ++k) {
        if (spans[k].begin < spans[k - 1].end) {
            return std::unexpected(quoted(entries_[spans[k - 1].index].name) + " and " +
                                   quoted(entries_[spans[k].index].name) +
                                   " overlap in the archive (a zip bomb)");
        }
    }
    return {};
}

std::expected<EntryReader, std::string> Archive::open_entry(std::size_t index) const {
    const Entry& entry = entries_[index];
    const auto local = local_header(entry);
    if (!local) return std::unexpected(quoted(entry.name) + ": " + local.error());
    if (((entry.flags | local->flags) & (kFlagEncrypted | kFlagStrongEncryption)) != 0 ||
        entry.method == kMethodAes) {
        return std::unexpected(quoted(entry.name) + ": encrypted entries are not supported");
    }
    const auto data = bytes_.subspan(local->data_start, static_cast<std::size_t>(entry.compressed_size));
    auto decoder = detail::make_decoder(entry.method, data, entry.uncompressed_size);
    if (!decoder) return std::unexpected(quoted(entry.name) + ": " + decoder.error());
    return EntryReader(entry, data, std::move(*decoder));
}

EntryReader::EntryReader(const Entry& entry, std::span<const std::uint8_t> data,
                         std::unique_ptr<detail::Decoder> decoder)
    : entry_(&entry), data_(data), decoder_(std::move(decoder)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

std::string EntryReader::failure(std::string_view what) const {
    return quoted(entry_->name) + ": " + std::string(what);
}

std::expected<std::size_t, std::string> EntryReader::read(std::span<std::uint8_t> out) {
    if (ended_) return 0;
    const std::uint64_t remaining = entry_->uncompressed_size - produced_;
    if (remaining == 0) {
        // The recorded size has been reached: the stream must end here, and the checksum must match.
        std::array<std::uint8_t, 1> probe{};
        auto extra = decoder_->decode(probe);
        if (!extra) return std::unexpected(failure(extra.error()));
        if (*extra != 0) return std::unexpected(failure("data is longer than its recorded size"));
        if (crc_ != entry_->crc32) {
            return std::unexpected(failure("CRC-32 mismatch (recorded " + hex32(entry_->crc32) + ", found " +
                                           hex32(crc_) + ")"));
        }
        ended_ = true;
        return 0;
    }
    if (out.empty()) return 0;
    const auto room = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining)));
    auto made = decoder_->decode(room);
    if (!made) return std::unexpected(failure(made.error()));
    if (*made == 0) return std::unexpected(failure("data is shorter than its recorded size"));
    crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, room.data(), *made));
    produced_ += *made;
    return *made;
}

EntryReader::Whole EntryReader::read_all(std::span<std::uint8_t> out) {
    Whole whole;
    const auto size = static_cast<std::size_t>(entry_->uncompressed_size);
    if (entry_->method == kDeflate && produced_ == 0 && !ended_) {
        std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        if (!inflater) {
            whole.status = std::unexpected(failure("out of memory"));
            return whole;
        }
        std::size_t used = 0;
        std::size_t made = 0;
        const auto rc = libdeflate_deflate_decompress_ex(inflater.get(), data_.data(), data_.size(),
                                                         out.data(), size, &used, &made);
        ended_ = true;
        if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
            whole.status = std::unexpected(failure("data is longer than its recorded size"));
            return whole;
        }
        if (rc != LIBDEFLATE_SUCCESS) {
            whole.status = std::unexpected(failure("damaged deflate data"));
            return whole;
        }
        whole.size = made;
        if (made != size) {
            whole.status = std::unexpected(failure("data is shorter than its recorded size"));
            return whole;
        }
        const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, out.data(), made));
        if (crc != entry_->crc32) {
            whole.status = std::unexpected(
                failure("CRC-32 mismatch (recorded " + hex32(entry_->crc32) + ", found " + hex32(crc) + ")"));
        }
        return whole;
    }
    while (true) {
        auto made = read(out.subspan(whole.size, size - whole.size));
        if (!made) {
            whole.status = std::unexpected(made.error());
            return whole;
        }
        if (*made == 0) return whole;
        whole.size += *made;
    }
}

}  // namespace vantorlix::platform::zip
