#pragma once
// Reader of ZIP archives held whole in memory (PKWARE application note): the central directory, ZIP64
// records, names in UTF-8 or code page 437, and entry data for the methods stored, deflate, deflate64, bzip2,
// LZMA, XZ and Zstandard. Every entry's size and CRC-32 are checked while it is read.
//
// The reader only views the archive's bytes; the caller keeps them alive for as long as an Archive or an
// EntryReader made from them lives. An Archive is immutable once opened and may be shared between threads;
// each EntryReader belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantorlix::platform::zip {

// Compression methods that open_entry accepts.
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflate = 8;
inline constexpr std::uint16_t kDeflate64 = 9;
inline constexpr std::uint16_t kBzip2 = 12;
inline constexpr std::uint16_t kLzma = 14;
inline constexpr std::uint16_t kZstd = 93;
inline constexpr std::uint16_t kXz = 95;

// One entry as the central directory records it.
struct Entry {
    std::string name;  // UTF-8: taken as UTF-8 when flag bit 11 is set, else decoded from code page 437
    std::uint16_t version_made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t external_attributes = 0;
    std::uint64_t local_header_offset = 0;

    // A name ending with "/" is a folder.
    bool is_directory() const { return !name.empty() && name.back() == '/'; }
    // The Unix mode word (type and permission bits) when the archive was made on a Unix host (version made
    // by, high byte 3) and recorded one; nothing otherwise.
    std::optional<std::uint32_t> unix_mode() const;
};

namespace detail {
class Decoder;
}

// The decompressed data of one entry, read in order. Size and CRC-32 are checked against the central
// directory: a mismatch, or damaged compressed data, is a read failure whose text names the entry.
class EntryReader {
  public:
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;
    ~EntryReader();

    const Entry& entry() const { return *entry_; }

    // Fills up to out.size() bytes (at least one while data remains and out is not empty) and answers how
    // many; 0 once the entry has ended and passed its checks. Memory stays bounded whatever the entry's size.
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out);

    // Decodes the whole entry into `out`, which holds at least entry().uncompressed_size bytes. Faster than
    // read() for deflate. `size` is what was decoded, also when `status` reports a failure after it.
    struct Whole {
        std::size_t size = 0;
        std::expected<void, std::string> status;
    };
    Whole read_all(std::span<std::uint8_t> out);

  private:
    friend class Archive;
    EntryReader(const Entry& entry, std::span<const std::uint8_t> data,
                std::unique_ptr<detail::Decoder> decoder);
    std::string failure(std::string_view what) const;

    const Entry* entry_;
    std::span<const std::uint8_t> data_;
    std::unique_ptr<detail::Decoder> decoder_;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool ended_ = false;
};

class Archive {
  public:
    // Reads the end record and the whole central directory. Bytes before the archive (a self-extractor's
    // program) are allowed for, and so is an end record whose count has wrapped past 65,535 entries where
    // no ZIP64 records stand (its directory's entries fill exactly the recorded size); any other count
    // that disagrees with the directory, bytes between the directory and its end record, and entries
    // whose data overlap are refused. The text says what is wrong with the bytes.
    static std::expected<Archive, std::string> open(std::span<const std::uint8_t> bytes);

    std::size_t size() const { return entries_.size(); }
    const Entry& entry(std::size_t index) const { return entries_[index]; }

    // Checks the entry's local header, refuses encrypted entries and unknown methods, and prepares its
    // decoder. The text names the entry.
    std::expected<EntryReader, std::string> open_entry(std::size_t index) const;

  private:
    Archive(std::span<const std::uint8_t> bytes, std::vector<Entry> entries)
        : bytes_(bytes), entries_(std::move(entries)) {}
    struct LocalHeader {
        std::size_t data_start;
        std::uint16_t flags;
    };
    std::expected<LocalHeader, std::string> local_header(const Entry& entry) const;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> extent(const Entry& entry) const;
    std::expected<void, std::string> find_overlap() const;

    std::span<const std::uint8_t> bytes_;
    std::vector<Entry> entries_;
};

}  // namespace vantorlix::platform::zip
