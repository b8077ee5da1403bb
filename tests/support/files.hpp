#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace vantorlix::testing {

// The whole file; a file that cannot be read fails the test that asked for it.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::error_code ec;
    std::vector<std::uint8_t> out(std::filesystem::file_size(path, ec));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    EXPECT_TRUE(!ec && in) << "cannot read " << path;
    return out;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(std::filesystem::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The whole file, or nothing when it cannot be opened: for files whose absence the test checks itself.
inline std::string slurp(const std::filesystem::path& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry under `folder`, the folder itself included, with what any write to it would change (kind and
// mode, size, modification and status-change times): two equal snapshots mean nothing was created, removed
// or written in between.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> entries;
    auto record = [&](const std::filesystem::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return;
        entries[path.string()] =
            std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
            std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " +
            std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
    };
    record(folder);
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        record(it->path());
    return entries;
}

// The unsigned number of `width` bytes (at most 4) stored least significant first at `at`.
inline std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        v |= std::uint32_t{b.at(at + i)} << (8 * i);
    }
    return v;
}

}  // namespace vantorlix::testing
