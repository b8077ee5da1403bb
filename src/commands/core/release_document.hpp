#pragma once
// The latest-release document as the commands read it: the release's tag and the download address of one
// asset, taken from the JSON text as it streams past, so that no document costs more memory than its text.
//
// A field is present only when the value that holds it is an object, the object has exactly that key, and
// the value under the key has the field's JSON type; anything else (not an object, no such key, null, another
// type) counts as missing. Where an object holds a key twice, the last one counts. A string is taken exactly
// as it stands (not trimmed, possibly empty).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantorlix::commands {

// The release asset that was asked for by name: the first element of `assets` that is an object whose
// `name` is that name, byte for byte.
struct ReleaseAsset {
    std::optional<std::string> browser_download_url;
};

struct LatestRelease {
    std::optional<std::string> tag_name;
    // None when `assets` is missing or no element of it has the name.
    std::optional<ReleaseAsset> asset;
};

// Reads `tag_name` and the asset named `asset_name` from the JSON text. The error is the JSON parser's
// description of why the text is not JSON.
std::expected<LatestRelease, std::string> read_latest_release(std::string_view text,
                                                              std::string_view asset_name);

}  // namespace vantorlix::commands
