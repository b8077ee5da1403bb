#include "commands/game/extract.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "commands/core/paths.hpp"
#include "platform/zip/unpack.hpp"
#include "platform/zip/zip_reader.hpp"

namespace vantorlix::commands {

namespace {

namespace zip = platform::zip;

bool has_saves(std::string_view name) {
    return name.find("Saves") != std::string_view::npos;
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
std::optional<std::string> placement(const zip::Entry& entry) {
    if (has_saves(entry.name)) return std::nullopt;
    return inside_path(entry.name);
}

}  // namespace

std::expected<void, std::string> extract_archive(platform::zip::ArchiveBuffer archive,
                                                 std::string_view dest_dir, const Emit& emit,
                                                 const BeforeFirstWrite& before_first_write) {
    const platform::zip::ArchiveBuffer held = std::move(archive);  // released when this function returns
    const auto bytes = held.bytes();
    if (auto sent = emit("phase_change", Json("extract")); !sent) return std::unexpected(sent.error());
    auto opened = zip::Archive::open(bytes);
    if (!opened) return std::unexpected("Invalid ZIP: " + opened.error());
    const std::size_t count = opened->size();
    bool wrote = false;
    const zip::UnpackSink sink = [&](zip::DecodedEntry& entry) -> std::expected<void, std::string> {
        if (before_first_write && !wrote) {
            if (auto ready = before_first_write(); !ready) return ready;
        }
        wrote = true;
        if (auto written = entry.write(); !written) return written;
        return emit("extract_progress", Json::array({entry.index() + 1, count}));
    };
    // The writer's own share is light while the decoders write the bigger files.
    const zip::UnpackOptions options{.decoders = zip::decoders_for_this_machine()};
    return zip::unpack(*opened, game_dir(dest_dir, ReleaseType::Release), placement, sink, options);
}

}  // namespace vantorlix::commands
