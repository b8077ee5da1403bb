#pragma once
// The memory that holds a whole archive: filled once, front to back, then only read. It is mapped directly
// from the system, so that reserving it costs no pass over the memory (a vector's resize would zero every
// byte before the download or the read writes it again), and asked for huge pages where the kernel offers
// them, since touching fresh memory a small page at a time costs more than the data it receives.
//
// Move-only; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vantorlix::platform::zip {

class ArchiveBuffer {
  public:
    ArchiveBuffer() = default;
    // Takes over bytes already in a vector (tests, small archives).
    ArchiveBuffer(std::vector<std::uint8_t> bytes);  // NOLINT(google-explicit-constructor)
    ArchiveBuffer(ArchiveBuffer&& other) noexcept;
    ArchiveBuffer& operator=(ArchiveBuffer&& other) noexcept;
    ArchiveBuffer(const ArchiveBuffer&) = delete;
    ArchiveBuffer& operator=(const ArchiveBuffer&) = delete;
    ~ArchiveBuffer();

    // Room for `capacity` bytes, not yet touched. The text says why the room cannot be had.
    static std::expected<ArchiveBuffer, std::string> reserve(std::size_t capacity);
    // The whole file, mapped read-only with its pages already in place: a file the page cache holds costs
    // neither fresh memory nor a copy.
    static std::expected<ArchiveBuffer, std::string> map_file(const std::string& path);

    // Appends, growing past the reservation when more arrives than was announced; false when the system
    // refuses more memory.
    bool append(std::span<const std::uint8_t> bytes);

    std::span<const std::uint8_t> bytes() const;
    std::size_t size() const { return size_; }

  private:
    void release();
    bool grow(std::size_t needed);
    void populate_ahead(std::size_t end);

    std::vector<std::uint8_t> vector_;
    std::uint8_t* map_ = nullptr;  // the mapping, when the bytes are not in vector_
    std::size_t mapped_ = 0;
    std::size_t size_ = 0;
    std::size_t populated_ = 0;  // the mapping's start whose pages are in place
    bool writable_ = false;
};

}  // namespace vantorlix::platform::zip
