// Reads an archive into memory and unpacks it with extract_archive, timing the unpacking alone:
//   unpack-bench ARCHIVE DEST  ->  {"entries": N, "written": N, "bytes": N, "seconds": S}
// DEST is the application-data folder; the game folder is created beneath it.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands/game/extract.hpp"
#include "platform/zip/zip_reader.hpp"

namespace {

// The launcher's download buffer is filled once, so it gets huge pages the same way.
std::vector<std::uint8_t> read_whole(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path);
        std::exit(2);
    }
    struct stat info {};
    ::fstat(fd, &info);
    const auto size = static_cast<std::size_t>(info.st_size);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    // Only whole huge pages inside the allocation: the range must not reach outside the mapping.
    constexpr std::uintptr_t kHuge = 2u << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(bytes.data()) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(bytes.data()) + size) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    bytes.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.data() + done, size - done);
        if (n <= 0) {
            std::perror(path);
            std::exit(2);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantorlix;
    if (argc != 3) {
        std::fprintf(stderr, "usage: unpack-bench ARCHIVE DEST\n");
        return 2;
    }
    auto bytes = read_whole(argv[1]);
    // Sizes of the written entries come from a second look at the directory, outside the timed part.
    std::vector<std::uint64_t> sizes;
    if (auto archive = platform::zip::Archive::open(bytes)) {
        for (std::size_t i = 0; i < archive->size(); ++i)
            sizes.push_back(archive->entry(i).uncompressed_size);
    }
    std::uint64_t written = 0;
    std::uint64_t written_bytes = 0;
    const commands::Emit emit = [&](std::string_view event,
                                    const commands::Json& payload) -> std::expected<void, std::string> {
        if (event == "extract_progress") {
            ++written;
            const auto index = payload[0].get<std::size_t>() - 1;
            if (index < sizes.size()) written_bytes += sizes[index];
        }
        return {};
    };
    const auto start = std::chrono::steady_clock::now();
    auto result = commands::extract_archive(std::move(bytes), argv[2], emit);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (!result) {
        std::fprintf(stderr, "unpack-bench: %s\n", result.error().c_str());
        return 1;
    }
    std::printf("{\"entries\": %zu, \"written\": %llu, \"bytes\": %llu, \"seconds\": %.3f}\n", sizes.size(),
                static_cast<unsigned long long>(written), static_cast<unsigned long long>(written_bytes),
                seconds.count());
    return 0;
}
