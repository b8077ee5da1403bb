#include "commands/game/gameopts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <expected>
#include <memory>
#include <utility>

#include "commands/core/paths.hpp"
#include "commands/core/release_type.hpp"
#include "commands/core/text.hpp"
#include "platform/fs/error_text.hpp"
#include "platform/fs/files.hpp"

namespace vantorlix::commands {

namespace {

// The launcher's own lines are a few bytes each, the game's are its own; an update holds the file about three
// times (its bytes, the new text, the write), so the limit keeps that to a few megabytes.
constexpr std::size_t kMaxGameopts = std::size_t{4} << 20;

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
    text.append(platform::os_error_text(error));
    return text;
}

}  // namespace

GameoptsLocks::Guard::Guard(std::shared_ptr<std::mutex> mutex, const std::string& folder)
    : mutex_(std::move(mutex)), lock_(*mutex_) {
    // Without the folder (a link into a missing one) there is nothing to write either; the write reports it.
    // A file system without the lock leaves the mutex to keep this process's writers apart.
    if (auto locked = platform::lock_folder(folder)) folder_ = std::move(*locked);
}

GameoptsLocks::Guard GameoptsLocks::lock(const std::string& file) {
    std::shared_ptr<std::mutex> mutex;
    {
        std::lock_guard table(table_mutex_);
        std::erase_if(mutexes_, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = mutexes_[file];
        mutex = slot.lock();
        if (!mutex) {
            mutex = std::make_shared<std::mutex>();
            slot = mutex;
        }
    }
    return Guard(std::move(mutex), platform::parent_folder(file));
}

std::string gameopts_target(const std::string& path) {
    std::string target = path;
    // As many links as the system itself follows; a longer chain fails when it is opened.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) break;
        link.resize(static_cast<std::size_t>(n));
        target = link.starts_with('/') ? link : platform::parent_folder(target).append("/").append(link);
    }
    const std::string folder = platform::parent_folder(target);
    const std::unique_ptr<char, void (*)(void*)> real(::realpath(folder.c_str(), nullptr), std::free);
    if (!real) return target;
    std::string resolved(real.get());
    if (!resolved.ends_with('/')) resolved.push_back('/');
    resolved.append(target, target.rfind('/') + 1);  // npos + 1: a bare name is all name
    return resolved;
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
        // The game writes its own lines, in whatever code page it likes: they are kept byte for byte. A line
        // of the key is the key's whatever its value holds; an undecodable value is answered as far as it
        // reads, its bytes staying in the file unless the value is overwritten.
        if (line.starts_with(prefix)) {
            edit.old_value = std::string(trim_unicode_whitespace(valid_utf8(line.substr(prefix.size()))));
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
    if (!platform::path_exists(game_dir(dest_dir, ReleaseType::Release))) return Json(nullptr);

    const std::string path = gameopts_file(dest_dir, ReleaseType::Release);
    // The file is replaced where its bytes live, so that a link in its place stays a link.
    const std::string target = gameopts_target(path);
    const auto guard = locks.lock(target);
    // Under the lock no other writer is between its temporary file and its rename: what is left was killed.
    platform::remove_stale_temporaries(target);

    if (!platform::path_exists(path)) {
        if (auto created = platform::replace_file(target, option_line(key, value) + "\n"); !created) {
            return std::unexpected(Json(message("Error when creating ", path, ": ", created.error().code)));
        }
        return Json(nullptr);
    }

    const auto cannot_read = [&](int error) {
        return std::unexpected(Json(message("Cannot read ", path, " : ", error)));
    };
    // Anything but a regular file in its place (a pipe, a device, a folder) is refused before it is read, and
    // so is one too long to be an options file; it stays as it is.
    const auto content = platform::read_regular_file(path, kMaxGameopts);
    if (!content) return cannot_read(content.error());

    GameoptsEdit edit = edit_gameopts(content->bytes, key, value, overwrite);

    if (auto replaced = platform::replace_file(target, edit.text, content->mode & 07777); !replaced) {
        const bool opening = replaced.error().step == platform::ReplaceError::Step::Create;
        return std::unexpected(Json(message(opening ? "Impossible to write in " : "Writing error in ", path,
                                            " : ", replaced.error().code)));
    }

    if (edit.old_value && !overwrite) return Json(*edit.old_value);
    return Json(nullptr);
}

}  // namespace vantorlix::commands
