#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vantorlix::testing {

// A FAT file system mounted over a folder for one test: a disk image of its own, served through FUSE by
// fusefat, which refuses every change of permission bits (ENOSYS), as players' removable disks refuse the
// modes they cannot store. Needs root, /dev/fuse, mkfs.vfat and fusefat; `mounted()` tells whether the test
// can run. Unmounted with the object.
class FatDisk {
  public:
    FatDisk(const std::filesystem::path& where, const std::filesystem::path& image, std::string_view size)
        : where_(where) {
        std::filesystem::create_directories(where);
        if (::getuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return;
        mounted_ = run({"truncate", "-s", std::string(size), image.string()}) &&
                   run({"mkfs.vfat", "-n", "GAMES", image.string()}) &&
                   run({"fusefat", "-o", "rw+", image.string(), where.string()});
    }
    ~FatDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    FatDisk(const FatDisk&) = delete;
    FatDisk& operator=(const FatDisk&) = delete;

    bool mounted() const { return mounted_; }

  private:
    // Runs a program found on PATH, its output dropped; whether it ran and exited with 0.
    static bool run(std::vector<std::string> argv) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return false;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace vantorlix::testing
