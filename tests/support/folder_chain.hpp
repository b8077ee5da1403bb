#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vantorlix::testing {

// Folders nested one in the other below `under`, each named by 200 letters, that may reach deeper than the
// longest path the system resolves (PATH_MAX). Each level is made, used and removed relative to the open
// level above it, as no full path names the depths; all are removed with the object.
class FolderChain {
  public:
    explicit FolderChain(const std::filesystem::path& under)
        : deepest_(under.string()), levels_{::open(under.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)} {}
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;
    ~FolderChain() {
        for (std::size_t i = levels_.size(); i-- > 0;) {
            if (i + 1 < levels_.size()) ::unlinkat(levels_[i], kName.c_str(), AT_REMOVEDIR);
            if (levels_[i] >= 0) ::close(levels_[i]);
        }
    }

    // One more level below the deepest; false when it could not be made.
    bool grow() {
        const int above = levels_.back();
        if (above < 0 || ::mkdirat(above, kName.c_str(), 0755) != 0) return false;
        levels_.push_back(::openat(above, kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        deepest_ += "/" + kName;
        return levels_.back() >= 0;
    }
    // Levels until the deepest one's path is longer than `length` bytes.
    bool grow_beyond(std::size_t length) {
        while (deepest_.size() <= length)
            if (!grow()) return false;
        return true;
    }
    // Makes an empty file in the deepest level.
    bool touch(const std::string& name) const {
        const int fd = ::openat(levels_.back(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }
    // The deepest level's path, which the system may be unable to resolve.
    [[nodiscard]] const std::string& deepest() const { return deepest_; }

  private:
    inline static const std::string kName = std::string(200, 'd');
    std::string deepest_;
    std::vector<int> levels_;  // the folder it hangs from, then each level, all open
};

}  // namespace vantorlix::testing
