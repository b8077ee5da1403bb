#include "commands/game/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <ranges>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/core/paths.hpp"
#include "platform/fs/confined_folder.hpp"
#include "platform/fs/error_text.hpp"
#include "platform/fs/files.hpp"
#include "platform/text/ascii.hpp"
#include "platform/zip/unpack.hpp"
#include "platform/zip/zip_reader.hpp"

namespace vantorlix::commands {

namespace {

namespace zip = platform::zip;
using platform::ConfinedFolder;
using platform::os_error_text;
using platform::UniqueFd;

// The staging folder's name: temporary_name() of this, which the release's folder word can never be.
constexpr std::string_view kStagingStem = "staging";
// Below the staging folder, the tree that becomes the game folder or gives it its changed files.
constexpr std::string_view kStagedTree = "tree";
// Threads that move staged files into place at once: they mostly wait for the file system to free the old
// files, so more of them than CPUs help (with 4 an update of 25,000 changed files took 2.4 times as long).
constexpr std::size_t kMovers = 16;

bool has_saves(std::string_view name, bool fold_case) {
    constexpr std::string_view kSaves = "Saves";
    if (!fold_case) return name.find(kSaves) != std::string_view::npos;
    for (std::size_t at = 0; at + kSaves.size() <= name.size(); ++at) {
        if (platform::equals_ignoring_case(name.substr(at, kSaves.size()), kSaves)) return true;
    }
    return false;
}

// The name as a path inside the folder it is joined to, with "/" and "\\" both taken as separators and "."
// and ".." resolved by the text alone; nothing when it begins at the root or a drive, or climbs out.
// Resolving here, not in the file system, keeps "a/../b" from creating "a" and from following what "a" may
// link to.
std::optional<std::string> inside_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string path;
    for (const auto part : parts) {
        if (!path.empty()) path.push_back('/');
        path.append(part);
    }
    return path;
}

// Where an entry goes below the game folder; nothing for a skipped one. A folder entry's trailing "/" is
// dropped with the empty part after it: the entry itself says it is a folder.
std::optional<std::string> placement(const zip::Entry& entry, bool fold_case) {
    if (has_saves(entry.name, fold_case)) return std::nullopt;
    return inside_path(entry.name);
}

std::string_view parent_of(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

std::string leaf_of(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

std::unexpected<std::string> failure(int code) {
    return std::unexpected(os_error_text(code));
}

UniqueFd open_folder(const std::string& path) {
    return UniqueFd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Whether the files of the archive, at their declared sizes, fit on the file system that will hold them.
// Nothing tells before decoding which files of an update are unchanged, so an archive that would not fit
// whole counts its files again without those whose installed file has the declared size already: an
// update over the same release needs no room, and one whose changed file is found to differ after all
// still meets the full disk while staging, with the same text and the old game untouched.
std::expected<void, std::string> check_room(const zip::Archive& archive, const std::string& where,
                                            const ConfinedFolder* installed) {
    const auto space = platform::free_space(where);
    if (!space) return {};  // unknown: the writes will tell
    struct Planned {
        std::string path;
        std::uint64_t size;
    };
    std::vector<Planned> files;
    std::uint64_t need = 0;
    const auto room = [block = space->block](std::uint64_t size) {
        return (size + block - 1) / block * block;
    };
    for (std::size_t i = 0; i < archive.size(); ++i) {
        const zip::Entry& entry = archive.entry(i);
        if (entry.is_directory()) continue;
        auto path = placement(entry, false);
        if (!path) continue;
        need += room(entry.uncompressed_size);
        files.push_back({std::move(*path), entry.uncompressed_size});
    }
    if (need <= space->bytes) return {};
    if (installed != nullptr) {
        need = 0;
        for (const auto& file : files) {
            struct stat info {};
            auto at = installed->open_existing(file.path, O_PATH);
            const bool same_size = at && ::fstat(at->get(), &info) == 0 && S_ISREG(info.st_mode) &&
                                   static_cast<std::uint64_t>(info.st_size) == file.size;
            if (!same_size) need += room(file.size);
        }
        if (need <= space->bytes) return {};
    }
    return failure(ENOSPC);
}

// The folders of `path` that do not exist yet, the outermost first: what a run may bring into being, and so
// takes away again when it ends with nothing written.
std::vector<std::string> missing_folders(std::string path) {
    std::vector<std::string> missing;
    while (!path.empty() && path != "/" && !platform::path_exists(path)) {
        missing.push_back(path);
        path = platform::parent_folder(path);
        if (path == ".") break;
    }
    std::ranges::reverse(missing);
    return missing;
}

// Paths this archive has given a kind, to find where it contradicts itself (a folder entry over one of its
// own files): a fresh install's staged tree shows it by itself, but an update stages only what changed. The
// error is the one that writing the entries one after another meets.
class Kinds {
  public:
    std::expected<void, std::string> add(const std::string& path, bool folder) {
        const std::string_view parent = parent_of(path);
        if (!parent.empty() && !folders_.contains(std::string(parent))) {
            for (std::string_view up = parent; !up.empty(); up = parent_of(up)) {
                std::string key(up);
                if (files_.contains(key)) return failure(EEXIST);
                if (!folders_.insert(std::move(key)).second) break;
            }
        }
        if (folder) {
            if (files_.contains(path)) return failure(EEXIST);
            folders_.insert(path);
        } else {
            if (folders_.contains(path)) return failure(EISDIR);
            files_.insert(path);
        }
        return {};
    }

  private:
    std::unordered_set<std::string> files_;
    std::unordered_set<std::string> folders_;
};

// One change an update makes to the game folder once everything is staged, in archive order.
struct Change {
    bool folder;  // make the folder `path`, else give the staged file `path` its place
    std::string path;
};

// Where what the game folder holds at `path` may be replaced by a file: never through a link or in place of
// one, and a folder only when nothing in it is the player's saves.
std::expected<void, std::string> replaceable(const ConfinedFolder& game, const std::string& path,
                                             bool fold_case) {
    const std::string parent(parent_of(path));
    auto at = game.open_existing(parent, O_PATH | O_DIRECTORY);
    if (!at) {
        // The swap makes the folders, in place of what is in the way unless that is a link.
        if (auto way = game.check_replacing(parent); !way) return failure(way.error());
        return {};
    }
    const std::string leaf = leaf_of(path);
    struct stat info {};
    if (::fstatat(at->get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return failure(errno);
    }
    if (S_ISLNK(info.st_mode)) return failure(ELOOP);
    if (!S_ISDIR(info.st_mode)) return {};
    const std::string prefix = parent.empty() ? std::string() : parent + "/";
    auto saves = platform::any_below(at->get(), leaf, [&](std::string_view below) {
        return has_saves(prefix + std::string(below), fold_case);
    });
    if (!saves) return failure(saves.error());
    if (*saves) return failure(ENOTEMPTY);
    return {};
}

// One run: the staging folder, what it stages, and the move into place.
class Installer {
  public:
    Installer(std::string_view dest_dir, const zip::Archive& archive, const Emit& emit)
        : archive_(archive),
          emit_(emit),
          count_(archive.size()),
          target_(game_dir(dest_dir, ReleaseType::Release)),
          parent_(join_path(dest_dir, "game")) {}
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;
    ~Installer() { clean_up(); }

    std::expected<UniqueFd, std::string> run(const BeforeSwap& before_swap) {
        // The game folder's own path may be a link: the player may have moved the game elsewhere.
        UniqueFd game = open_folder(target_);
        if (game.valid()) installed_.emplace(UniqueFd(::dup(game.get())), target_);
        const UniqueFd parent = open_folder(parent_);
        // Runs killed while staging left their staging folders.
        platform::remove_temporary_trees(parent.get(), kStagingStem);
        platform::remove_temporary_trees(game.get(), kStagingStem);
        if (auto fits =
                check_room(archive_, game.valid() ? target_ : parent_, installed_ ? &*installed_ : nullptr);
            !fits)
            return std::unexpected(fits.error());
        if (installed_) {
            fold_case_ = platform::folds_case(game.get());
            struct stat own {};
            struct stat above {};
            // A game folder on another file system than its parent (moved to another disk, a link left in its
            // place) stages inside itself: a rename cannot cross file systems.
            if (!parent.valid() || ::fstat(game.get(), &own) != 0 || ::fstat(parent.get(), &above) != 0 ||
                own.st_dev != above.st_dev) {
                staging_in_ = target_;
            }
        }
        if (staging_in_.empty()) staging_in_ = parent_;
        created_ = missing_folders(staging_in_);
        staging_name_ = platform::temporary_name(kStagingStem);
        staging_ = join_path(staging_in_, staging_name_);
        tree_ = join_path(staging_, kStagedTree);

        if (auto staged = stage(); !staged) return std::unexpected(staged.error());
        if (!installed_) return place_fresh(before_swap);
        if (auto swapped = swap(game.get(), *installed_, before_swap); !swapped)
            return std::unexpected(swapped.error());
        return game;
    }

  private:
    std::expected<void, std::string> stage() {
        Kinds kinds;
        const zip::UnpackSink sink = [&](zip::DecodedEntry& entry) -> std::expected<void, std::string> {
            if (installed_) {
                if (auto taken = take(entry, kinds, *installed_); !taken) return taken;
            } else {
                if (auto written = entry.write(); !written) return std::unexpected(written.error());
            }
            return emit_("extract_progress", Json::array({entry.index() + 1, count_}));
        };
        const bool fold_case = fold_case_;
        const zip::Placement place = [fold_case](const zip::Entry& entry) {
            return placement(entry, fold_case);
        };
        // The writer's own share is light while the decoders write the bigger files.
        const zip::UnpackOptions options{.decoders = zip::decoders_for_this_machine(),
                                         .installed = installed_ ? &*installed_ : nullptr};
        return zip::unpack(archive_, tree_, place, sink, options);
    }

    // An update's entry: a folder to be made, unless the game has it; a file staged, unless the installed
    // one holds its bytes.
    std::expected<void, std::string> take(zip::DecodedEntry& entry, Kinds& kinds,
                                          const ConfinedFolder& game) {
        const std::string& path = entry.path();
        const bool folder = entry.entry().is_directory();
        if (auto consistent = kinds.add(path, folder); !consistent) return consistent;
        if (folder) {
            if (game.open_existing(path, O_PATH | O_DIRECTORY)) return {};
            if (auto way = game.check_replacing(path); !way) return failure(way.error());
            changes_.push_back({true, path});
            return {};
        }
        auto written = entry.write();
        if (!written) return std::unexpected(written.error());
        if (!*written) return {};
        if (auto free = replaceable(game, path, fold_case_); !free) return free;
        changes_.push_back({false, path});
        return {};
    }

    std::expected<UniqueFd, std::string> place_fresh(const BeforeSwap& before_swap) {
        UniqueFd tree = open_folder(tree_);
        if (!tree.valid()) return UniqueFd();  // every entry skipped: no game folder
        if (before_swap) {
            if (auto ready = before_swap(tree.get()); !ready) return std::unexpected(ready.error());
        }
        const UniqueFd from = open_folder(staging_);
        const UniqueFd to = open_folder(parent_);
        if (!from.valid() || !to.valid()) return failure(errno);
        const std::string name = leaf_of(target_);
        const std::string staged(kStagedTree);
        if (::renameat2(from.get(), staged.c_str(), to.get(), name.c_str(), RENAME_NOREPLACE) == 0)
            return tree;
        if (errno != EINVAL) return failure(errno);
        // A file system that knows no flags (FUSE ones): a game folder made meanwhile would be met by the
        // plain rename only when it is empty, and an empty folder it may take the place of.
        struct stat there {};
        if (::fstatat(to.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return failure(EEXIST);
        if (::renameat(from.get(), staged.c_str(), to.get(), name.c_str()) != 0) return failure(errno);
        return tree;
    }

    std::expected<void, std::string> swap(int game, ConfinedFolder& installed,
                                          const BeforeSwap& before_swap) {
        if (changes_.empty()) return {};
        if (auto same = still_the_game_folder(game, target_); !same) return same;
        if (before_swap) {
            if (auto ready = before_swap(game); !ready) return ready;
        }
        ConfinedFolder staged(tree_);
        // Folders first, in archive order, one after another: they depend on each other. Then the files,
        // whose old names go first: freeing an old file's room can take a file system milliseconds, and
        // several such removals overlap.
        struct Move {
            const std::string* path;
            int from;
        };
        std::vector<Move> moves;
        std::unordered_set<std::string> made;  // folders known to be in place
        std::unordered_set<std::string_view> placed;
        std::unordered_map<std::string, UniqueFd> from;
        const auto make = [&](const std::string& folder) -> std::expected<void, std::string> {
            if (made.contains(folder)) return {};
            if (auto ready = installed.make_folders_replacing(folder); !ready) return failure(ready.error());
            made.insert(folder);
            return {};
        };
        for (const Change& change : std::ranges::reverse_view(changes_)) {
            // The last of two entries of one name is the one that was staged last.
            if (!change.folder && placed.insert(change.path).second) moves.push_back({&change.path, -1});
        }
        std::ranges::reverse(moves);
        for (const Change& change : changes_) {
            if (auto ready = make(change.folder ? change.path : std::string(parent_of(change.path))); !ready)
                return ready;
        }
        for (Move& move : moves) {
            const std::string parent(parent_of(*move.path));
            auto source = from.find(parent);
            if (source == from.end()) {
                auto opened = staged.open(parent, O_PATH | O_DIRECTORY);
                if (!opened) return failure(opened.error());
                source = from.emplace(parent, std::move(*opened)).first;
            }
            move.from = source->second.get();
        }
        std::vector<std::optional<int>> errors(moves.size());
        std::atomic<std::size_t> next = 0;
        const auto work = [&] {
            for (std::size_t k = next++; k < moves.size(); k = next++) {
                const Move& move = moves[k];
                if (auto moved = installed.move_into(move.from, leaf_of(*move.path), *move.path); !moved)
                    errors[k] = moved.error();
            }
        };
        {
            std::vector<std::jthread> helpers;
            for (std::size_t k = 1; k < std::min<std::size_t>(kMovers, moves.size()); ++k) {
                try {
                    helpers.emplace_back(work);
                } catch (const std::system_error&) {
                    break;  // the ones made, or this thread alone, do it
                }
            }
            work();
        }
        for (const auto& error : errors) {
            if (error) return failure(*error);
        }
        return {};
    }

    // Removes the staging folder, and the folders the run made on the way when they hold nothing now.
    void clean_up() {
        if (!staging_name_.empty()) {
            const UniqueFd in = open_folder(staging_in_);
            if (in.valid()) [[maybe_unused]]
                auto removed = platform::remove_tree(in.get(), staging_name_);
        }
        for (const auto& folder : std::ranges::reverse_view(created_))
            ::rmdir(folder.c_str());
    }

    const zip::Archive& archive_;
    const Emit& emit_;
    const std::size_t count_;
    const std::string target_;  // the game folder's path
    const std::string parent_;  // the folder that holds it
    std::optional<ConfinedFolder> installed_;
    bool fold_case_ = false;
    std::string staging_in_;  // the folder that holds the staging folder
    std::string staging_name_;
    std::string staging_;
    std::string tree_;
    std::vector<std::string> created_;
    std::vector<Change> changes_;
};

}  // namespace

std::expected<void, std::string> still_the_game_folder(int game_folder, const std::string& game_dir) {
    struct stat open_one {};
    struct stat named {};
    if (::fstat(game_folder, &open_one) == 0 && ::stat(game_dir.c_str(), &named) == 0 &&
        open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino) {
        return {};
    }
    return std::unexpected(
        "The game folder " + game_dir +
        " was moved or replaced while the game was unpacked into it; nothing was recorded there");
}

std::expected<platform::UniqueFd, std::string> extract_archive(platform::zip::ArchiveBuffer archive,
                                                               std::string_view dest_dir, const Emit& emit,
                                                               const BeforeSwap& before_swap) {
    const platform::zip::ArchiveBuffer held = std::move(archive);  // released when this function returns
    const auto bytes = held.bytes();
    if (auto sent = emit("phase_change", Json("extract")); !sent) return std::unexpected(sent.error());
    auto opened = zip::Archive::open(bytes);
    if (!opened) return std::unexpected("Invalid ZIP: " + opened.error());
    if (opened->size() == 0) return open_folder(game_dir(dest_dir, ReleaseType::Release));
    try {
        Installer installer(dest_dir, *opened, emit);
        return installer.run(before_swap);
    } catch (const std::bad_alloc&) {
        return failure(ENOMEM);
    }
}

}  // namespace vantorlix::commands
