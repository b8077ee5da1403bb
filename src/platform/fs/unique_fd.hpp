#pragma once
// A file descriptor owned by one object and closed with it.

#include <unistd.h>

#include <cerrno>
#include <expected>
#include <utility>

namespace vantorlix::platform {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over; the caller closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes now and answers the errno of a failed close (some file systems report late write errors there).
    // Linux releases the descriptor even when close fails, so it is never closed twice.
    std::expected<void, int> close() {
        if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return std::unexpected(errno);
        return {};
    }

  private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

}  // namespace vantorlix::platform
