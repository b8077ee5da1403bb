#include "platform/zip/archive_buffer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/fs/error_text.hpp"
#include "platform/fs/unique_fd.hpp"

namespace vantorlix::platform::zip {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;
// Pages are put in place this far ahead of the bytes that fill them.
constexpr std::size_t kPopulateAhead = std::size_t{32} << 20;

std::size_t round_up(std::size_t value, std::size_t unit) {
    return (value + unit - 1) / unit * unit;
}

void advise_huge_pages(void* map, std::size_t size) {
    // Only advice: without huge pages filling the buffer is slower, not wrong.
    if (size >= kHugePage) ::madvise(map, size, MADV_HUGEPAGE);
}

}  // namespace

ArchiveBuffer::ArchiveBuffer(std::vector<std::uint8_t> bytes)
    : vector_(std::move(bytes)), size_(vector_.size()) {}

ArchiveBuffer::ArchiveBuffer(ArchiveBuffer&& other) noexcept
    : vector_(std::move(other.vector_)),
      map_(std::exchange(other.map_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      size_(std::exchange(other.size_, 0)),
      populated_(std::exchange(other.populated_, 0)),
      writable_(std::exchange(other.writable_, false)) {}

ArchiveBuffer& ArchiveBuffer::operator=(ArchiveBuffer&& other) noexcept {
    if (this != &other) {
        release();
        vector_ = std::move(other.vector_);
        map_ = std::exchange(other.map_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        size_ = std::exchange(other.size_, 0);
        populated_ = std::exchange(other.populated_, 0);
        writable_ = std::exchange(other.writable_, false);
    }
    return *this;
}

ArchiveBuffer::~ArchiveBuffer() {
    release();
}

void ArchiveBuffer::release() {
    if (map_ != nullptr) ::munmap(map_, mapped_);
    map_ = nullptr;
    mapped_ = 0;
    size_ = 0;
    populated_ = 0;
    vector_ = {};
}

std::expected<ArchiveBuffer, std::string> ArchiveBuffer::reserve(std::size_t capacity) {
    ArchiveBuffer buffer;
    buffer.writable_ = true;
    if (capacity == 0) return buffer;
    if (!buffer.grow(capacity)) return std::unexpected(os_error_description(errno));
    return buffer;
}

bool ArchiveBuffer::grow(std::size_t needed) {
    // Whole huge pages, so that the last one can be huge too.
    const std::size_t size = round_up(needed, needed >= kHugePage ? kHugePage : kPage);
    void* map = MAP_FAILED;
    if (map_ == nullptr) {
        map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else {
        map = ::mremap(map_, mapped_, size, MREMAP_MAYMOVE);
    }
    if (map == MAP_FAILED) return false;
    map_ = static_cast<std::uint8_t*>(map);
    mapped_ = size;
    advise_huge_pages(map_, mapped_);
    return true;
}

std::expected<ArchiveBuffer, std::string> ArchiveBuffer::map_file(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(os_error_description(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_description(errno));
    ArchiveBuffer buffer;
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) return buffer;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
    if (map == MAP_FAILED) return std::unexpected(os_error_description(errno));
    buffer.map_ = static_cast<std::uint8_t*>(map);
    buffer.mapped_ = size;
    buffer.size_ = size;
    return buffer;
}

bool ArchiveBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (!vector_.empty() || (map_ == nullptr && !writable_)) {
        vector_.insert(vector_.end(), bytes.begin(), bytes.end());
        size_ = vector_.size();
        return true;
    }
    if (bytes.size() > mapped_ - size_) {
        if (!grow(std::max(size_ + bytes.size(), mapped_ * 2))) return false;
    }
    populate_ahead(size_ + bytes.size());
    std::memcpy(map_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
}

// Each first touch of a page traps into the kernel, which is costly when the machine is itself virtual;
// asking for a stretch of pages at once puts them all in place in one call. Only advice, like the huge pages:
// on failure (an older kernel, memory short) the pages come as they are touched.
void ArchiveBuffer::populate_ahead(std::size_t end) {
    if (end <= populated_) return;
    const std::size_t until = std::min(mapped_, round_up(end + kPopulateAhead, kHugePage));
    if (::madvise(map_ + populated_, until - populated_, MADV_POPULATE_WRITE) != 0) {
        populated_ = mapped_;
        return;
    }
    populated_ = until;
}

std::span<const std::uint8_t> ArchiveBuffer::bytes() const {
    if (map_ != nullptr) return {map_, size_};
    return vector_;
}

}  // namespace vantorlix::platform::zip
