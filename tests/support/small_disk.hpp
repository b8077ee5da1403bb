#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vantorlix::testing {

// A small file system of its own (tmpfs) mounted over a folder for one test, so that a full disk or a
// read-only folder can be reached; only root may mount one, so `mounted()` tells whether the test can run.
// Unmounted with the object.
class SmallDisk {
  public:
    SmallDisk(const std::filesystem::path& where, std::string_view size) : where_(where) {
        std::filesystem::create_directories(where);
        const std::string options = "size=" + std::string(size);
        mounted_ = ::getuid() == 0 && ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }

    // Makes the file system refuse every write, root's included, or take them again.
    void set_read_only(bool on) const {
        ASSERT_EQ(::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | (on ? MS_RDONLY : 0), nullptr), 0)
            << where_;
    }

    // Takes up whatever room is left with the file `filler`.
    void fill(const std::filesystem::path& filler) const {
        std::FILE* out = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(out, nullptr) << filler;
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), out) == block.size() && std::fflush(out) == 0) {
        }
        std::fclose(out);
    }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace vantorlix::testing
