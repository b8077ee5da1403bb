#include "commands/game/download.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/core/build_config.hpp"
#include "commands/core/paths.hpp"
#include "commands/core/release_lookup.hpp"
#include "commands/core/release_type.hpp"
#include "commands/core/text.hpp"
#include "commands/game/extract.hpp"
#include "commands/game/latest_version.hpp"
#include "platform/fs/error_text.hpp"
#include "platform/fs/files.hpp"
#include "platform/http/url.hpp"
#include "platform/process/address_space.hpp"
#include "platform/zip/archive_buffer.hpp"

namespace vantorlix::commands {

namespace http = platform::http;

bool token_may_travel_to(std::string_view url) {
    return platform::http::encrypted_or_local(url);
}

namespace {

using Failure = std::unexpected<Json>;

Failure fail(std::string message) {
    return Failure(Json(std::move(message)));
}

std::uint64_t download_percentage(std::uint64_t downloaded, std::uint64_t total) {
    const double value = std::round(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
    if (!(value > 0.0)) return 0;  // also NaN
    // 2^64 is exact in a double; every double below it converts without overflow.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// GITHUB_TOKEN as this call sees it: absent or not valid UTF-8 is no token, empty is an empty token.
std::optional<std::string> read_token() {
    const char* value = std::getenv("GITHUB_TOKEN");  // NOLINT(concurrency-mt-unsafe): the launcher sets
                                                      // variables only before the page runs a command
    if (value == nullptr) return std::nullopt;
    std::string token(value);
    if (!is_valid_utf8(token)) return std::nullopt;
    return token;
}

// Bytes the system could still hand out without taking them from someone else; none when unknown.
std::optional<std::uint64_t> available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::optional<std::uint64_t> available;
    std::uint64_t swap_free = 0;
    for (std::string key; meminfo >> key;) {
        std::uint64_t kib = 0;
        meminfo >> kib;
        if (key == "MemAvailable:") available = kib * 1024;
        if (key == "SwapFree:") swap_free = kib * 1024;
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    if (!available) return std::nullopt;
    return *available + swap_free;
}

// What the unpacking needs beside the archive at the least, when it decodes alone: a chunk of 1 MiB, a
// decoder's state and the files' buffers. With more room it adds a decode buffer and threads.
constexpr std::uint64_t kRoomToUnpack = std::uint64_t{16} << 20;

// Reserves the whole archive's room at once. Under overcommit a reservation far beyond memory can succeed
// and only fail later, when the pages are touched, by the process being killed; so the announced length is
// first held against what the system has available. Under an address-space limit an archive that fits only
// just would leave the unpacking no room, and it would fail after the installed game was withdrawn: such an
// archive is refused before anything is downloaded.
std::expected<platform::zip::ArchiveBuffer, std::string> reserve_buffer(std::uint64_t total) {
    const auto refuse = [total](const std::string& why) {
        return std::unexpected("Download buffer error: cannot hold the announced " + std::to_string(total) +
                               " bytes in memory (" + why + ")");
    };
    if (total > std::numeric_limits<std::size_t>::max() / 2)
        return refuse("beyond what the process can address");
    if (const auto available = available_memory(); available && total > *available) {
        return refuse(std::to_string(*available) + " bytes available");
    }
    if (const auto left = platform::process::address_space_left();
        left && total > (*left > kRoomToUnpack ? *left - kRoomToUnpack : 0)) {
        return refuse(std::to_string(*left) + " bytes of address space left, and " +
                      std::to_string(kRoomToUnpack) + " kept for unpacking");
    }
    auto buffer = platform::zip::ArchiveBuffer::reserve(static_cast<std::size_t>(total));
    if (!buffer) return refuse("allocation failed: " + buffer.error());
    return std::move(*buffer);
}

// Once the unpacking starts moving the new release into the game folder, the folder holds no release until
// the new tag is recorded: the recorded version goes first, and for good (its removal flushed), leaving an
// interrupted swap as no installation.
std::expected<void, std::string> withdraw_version(int game_folder, const std::string& path) {
    platform::remove_stale_temporaries(path);
    if (::unlinkat(game_folder, "version.txt", 0) != 0 && errno != ENOENT)
        return std::unexpected(platform::os_error_text(errno));
    if (::fsync(game_folder) != 0) return std::unexpected(platform::os_error_text(errno));
    return {};
}

// Unpacks the archive over the game folder and records `tag` as its version, both through the one open
// game folder, and only while its path still leads there. From the withdrawal of the recorded version to
// the new tag the folder holds no release, so another launcher process writing into it meanwhile would
// leave parts of two behind a tag that names one: the whole of it holds the lock of the application-data
// folder, which exists already (the game folder is made only by the first write) and is nobody else's (the
// game folder's own lock keeps the options file's writers apart, who must not wait for an unpacking).
// Waiting for it holds this worker thread, as the unpacking does. Where the file system has no such locks,
// only this process's gate keeps runs apart.
std::expected<void, std::string> install(platform::zip::ArchiveBuffer archive, const std::string& dest_dir,
                                         ReleaseType type, const std::string& tag, const Emit& emit) {
    const auto held = platform::lock_folder(dest_dir.empty() ? "." : dest_dir);
    const std::string version_path = formatted_version_file(dest_dir, type);
    const std::string game_path = game_dir(dest_dir, type);
    bool changed = false;
    auto game = extract_archive(std::move(archive), dest_dir, emit, [&](int game_folder) {
        changed = true;
        return withdraw_version(game_folder, version_path);
    });
    if (!game) return std::unexpected(std::move(game.error()));
    if (!game->valid()) {
        // No game folder came into being: recording fails as the file system says.
        if (auto written = platform::replace_file(version_path, tag); !written)
            return std::unexpected(platform::os_error_text(written.error().code));
        return {};
    }
    // After a power cut the tag must not name files whose bytes never reached the disk: what was written is
    // flushed before the tag is, with one flush of the game folder's file system rather than one per file and
    // folder (which costs a journal commit each).
    if (changed && ::syncfs(game->get()) != 0) return std::unexpected(platform::os_error_text(errno));
    if (auto same = still_the_game_folder(game->get(), game_path); !same) return same;
    if (auto written = platform::replace_file_at(game->get(), "version.txt", tag); !written)
        return std::unexpected(platform::os_error_text(written.error().code));
    return {};
}

}  // namespace

asio::awaitable<Result> download_and_extract(http::Reactor& reactor, DownloadGate& gate,
                                             std::optional<Emit> main_window, std::string dest_dir,
                                             std::string type_value) {
    co_return co_await download_and_extract(reactor, gate, std::move(main_window), std::move(dest_dir),
                                            std::move(type_value), DownloadLimits{});
}

namespace {

asio::awaitable<Result> install_latest(http::Reactor& reactor, std::optional<Emit> main_window,
                                       std::string dest_dir, std::string type_value, DownloadLimits limits) {
    const auto type = parse_release_type(type_value);
    if (!type) co_return fail(type.error());
    if (!main_window) co_return fail("Window not found");
    const Emit& emit = *main_window;

    const auto latest_url = latest_release_url();
    if (!latest_url) co_return fail(latest_url.error());

    const std::optional<std::string> token = read_token();
    const auto auth_for = [&token](std::string_view url) {
        http::Headers headers;
        if (token && token_may_travel_to(url)) headers.push_back({"Authorization", "token " + *token});
        return headers;
    };

    auto client = http::Client::create(reactor, {{"User-Agent", std::string(build_config::user_agent())}});
    if (!client) co_return fail(client.error().message);

    http::RequestOptions lookup;
    lookup.headers = auth_for(*latest_url);
    lookup.timeout = limits.lookup;
    auto release = co_await look_up_latest_release(
        *client, *latest_url, std::move(lookup),
        {.request = {.no_answer = "GitHub API error: ", .not_ok = "GitHub API HTTP error: "},
         .unreadable = "JSON parse error: ",
         .no_tag = "Missing tag_name in GitHub response"});
    if (!release) co_return fail(std::move(release.error()));
    const std::string tag = std::move(release->tag_name);

    const std::optional<ReleaseAsset>& asset = release->asset;
    if (!asset) co_return fail("Asset 'game.zip' not found in release");
    if (!asset->browser_download_url) co_return fail("Missing download URL");
    const std::string download_url = *asset->browser_download_url;

    // An empty base is the current folder, which the game folder's relative path starts from.
    // The system would read a base holding a NUL only up to it, and unpack the game somewhere else.
    if (platform::holds_nul(dest_dir))
        co_return fail("Dir creation error: " + platform::os_error_text(EINVAL));
    if (!dest_dir.empty()) {
        std::error_code dir_error;
        std::filesystem::create_directories(dest_dir, dir_error);
        if (dir_error) co_return fail("Dir creation error: " + platform::os_error_text(dir_error));
    }

    platform::zip::ArchiveBuffer archive;
    {
        http::RequestOptions options;
        options.headers = auth_for(download_url);
        options.minimum_rate =
            http::MinimumRate{.bytes_per_second = limits.stall_rate, .window = limits.stall};
        auto response = co_await get_ok(*client, download_url, std::move(options),
                                        {"Download error: ", "Download failed: "});
        if (!response) co_return fail(std::move(response.error()));

        const std::optional<std::uint64_t> total = response->content_length();
        if (!total) co_return fail("Unable to determine file size");
        auto reserved = reserve_buffer(*total);
        if (!reserved) co_return fail(std::move(reserved.error()));
        archive = std::move(*reserved);

        std::uint64_t downloaded = 0;
        for (;;) {
            auto chunk = co_await response->next_chunk();
            if (!chunk) co_return fail("Stream read error: " + chunk.error().message);
            const auto& lent = *chunk;
            if (!lent) break;
            const auto& piece = *lent;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
            downloaded += piece.size();
            if (!archive.append({bytes, piece.size()})) {
                co_return fail("Download buffer error: cannot hold more than " +
                               std::to_string(archive.size()) + " bytes in memory");
            }
            if (auto sent = emit("download_progress", Json(download_percentage(downloaded, *total))); !sent) {
                co_return fail(std::move(sent.error()));
            }
        }
    }

    if (auto installed = install(std::move(archive), dest_dir, *type, tag, emit); !installed)
        co_return fail(std::move(installed.error()));
    if (auto sent = emit("extract_finish", Json(tag)); !sent) co_return fail(std::move(sent.error()));
    co_return Json(nullptr);
}

}  // namespace

asio::awaitable<Result> download_and_extract(http::Reactor& reactor, DownloadGate& gate,
                                             std::optional<Emit> main_window, std::string dest_dir,
                                             std::string type_value, DownloadLimits limits) {
    // A call that fails its checks fails at once, as it would alone: it neither joins nor waits. Two runs
    // would unpack into the same folder side by side. A page that was reloaded while its download ran asks
    // again; it then follows the running download instead of starting a second one.
    std::optional<DownloadGate::Entry> entry;
    if (parse_release_type(type_value) && main_window) entry.emplace(co_await gate.enter(dest_dir));
    if (entry && entry->joined) co_return std::move(*entry->joined);
    Result outcome = co_await install_latest(reactor, std::move(main_window), std::move(dest_dir),
                                             std::move(type_value), limits);
    if (entry) std::move(entry->turn).finish(outcome);
    co_return outcome;
}

}  // namespace vantorlix::commands
