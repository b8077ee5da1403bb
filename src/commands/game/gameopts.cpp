#include "commands/game/gameopts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <utility>
#include <vector>

#include "commands/core/errors.hpp"
#include "commands/core/paths.hpp"
#include "commands/core/release_type.hpp"
#include "commands/core/text.hpp"

namespace vantorlix::commands {

namespace {

constexpr std::size_t kReadBuffer = 8192;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now so that a late write error (reported by close on some file systems) is not lost.
    int close() { return ::close(std::exchange(fd_, -1)); }

  private:
    int fd_;
};

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::string, int> read_all(int fd) {
    std::string content;
    char buffer[kReadBuffer];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string option_line(std::string_view key, std::string_view value) {
    std::string line("--");
    line.append(key);
    line.push_back('=');
    line.append(value);
    return line;
}

std::string message(std::string_view head, const std::string& path, std::string_view colon, int error) {
    std::string text(head);
    text.append(path);
    text.append(colon);
    text.append(os_error_text(error));
    return text;
}

Result create_file(const std::string& path, std::string_view key, std::string_view value) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    const auto fail = [&](int error) {
        return std::unexpected(Json(message("Error when creating ", path, ": ", error)));
    };
    if (!fd.valid()) return fail(errno);
    if (auto written = write_all(fd.get(), option_line(key, value) + "\n"); !written)
        return fail(written.error());
    if (fd.close() != 0) return fail(errno);
    return Json(nullptr);
}

}  // namespace

GameoptsLocks::Guard::Guard(std::shared_ptr<std::mutex> mutex) : mutex_(std::move(mutex)), lock_(*mutex_) {}

GameoptsLocks::Guard GameoptsLocks::lock(std::string_view path) {
    // Two spellings of one file ("/b//game", "/b/./game") must share a mutex.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    const std::string key = (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();

    std::shared_ptr<std::mutex> mutex;
    {
        std::lock_guard table(table_mutex_);
        std::erase_if(mutexes_, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = mutexes_[key];
        mutex = slot.lock();
        if (!mutex) {
            mutex = std::make_shared<std::mutex>();
            slot = mutex;
        }
    }
    return Guard(std::move(mutex));
}

GameoptsEdit edit_gameopts(std::string_view content, std::string_view key, std::string_view value,
                           bool overwrite) {
    const std::string prefix = option_line(key, "");
    const std::string replacement = option_line(key, value);
    GameoptsEdit edit;
    bool first = true;
    const auto keep = [&](std::string_view line) {
        if (!first) edit.text.push_back('\n');
        first = false;
        edit.text.append(line);
    };

    std::size_t pos = 0;
    while (pos < content.size()) {
        std::string_view line;
        const std::size_t end = content.find('\n', pos);
        if (end == std::string_view::npos) {
            line = content.substr(pos);  // a lone "\r" at the very end stays part of the line
            pos = content.size();
        } else {
            line = content.substr(pos, end - pos);
            if (line.ends_with('\r')) line.remove_suffix(1);
            pos = end + 1;
        }
        if (!is_valid_utf8(line)) {
            keep("");
        } else if (line.starts_with(prefix)) {
            edit.old_value = std::string(trim_unicode_whitespace(line.substr(prefix.size())));
            keep(overwrite ? std::string_view(replacement) : line);
        } else {
            keep(line);
        }
    }
    if (!edit.old_value) keep(replacement);
    edit.text.push_back('\n');
    return edit;
}

Result update_in_gameopts(GameoptsLocks& locks, std::string_view dest_dir, std::string_view key,
                          std::string_view value, bool overwrite) {
    if (!exists(game_dir(dest_dir, ReleaseType::Release))) return Json(nullptr);

    const std::string path = gameopts_file(dest_dir, ReleaseType::Release);
    const auto guard = locks.lock(path);
    if (!exists(path)) return create_file(path, key, value);

    const auto cannot_read = [&](int error) {
        return std::unexpected(Json(message("Cannot read ", path, " : ", error)));
    };
    std::string content;
    {
        // A folder opens fine for reading on Linux; its read then fails, and so does any read cut short.
        Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.valid()) return cannot_read(errno);
        auto read = read_all(in.get());
        if (!read) return cannot_read(read.error());
        content = std::move(*read);
    }

    GameoptsEdit edit = edit_gameopts(content, key, value, overwrite);

    Fd out(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!out.valid()) return std::unexpected(Json(message("Impossible to write in ", path, " : ", errno)));
    const auto writing_error = [&](int error) {
        return std::unexpected(Json(message("Writing error in ", path, " : ", error)));
    };
    if (auto written = write_all(out.get(), edit.text); !written) return writing_error(written.error());
    if (out.close() != 0) return writing_error(errno);

    if (edit.old_value && !overwrite) return Json(*edit.old_value);
    return Json(nullptr);
}

}  // namespace vantorlix::commands
