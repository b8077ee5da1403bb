// Reads an archive into memory and unpacks it with extract_archive, timing the unpacking alone:
//   unpack-bench ARCHIVE DEST  ->  {"entries": N, "written": N, "bytes": N, "seconds": S}
// DEST is the application-data folder; the game folder is created beneath it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "commands/game/extract.hpp"
#include "platform/zip/archive_buffer.hpp"
#include "platform/zip/zip_reader.hpp"

namespace {

// The file mapped from the page cache, as the tools read it from there: copying it into fresh memory first
// would mostly measure how fast this machine zeroes pages for it (the launcher pays that while the download
// arrives, which bench/download measures).
vantorlix::platform::zip::ArchiveBuffer read_whole(const char* path) {
    auto mapped = vantorlix::platform::zip::ArchiveBuffer::map_file(path);
    if (!mapped) {
        std::fprintf(stderr, "%s: %s\n", path, mapped.error().c_str());
        std::exit(2);
    }
    return std::move(*mapped);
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
    if (auto archive = platform::zip::Archive::open(bytes.bytes())) {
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
