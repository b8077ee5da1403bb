#pragma once
// The page server's view of the embedded front end: a table of Brotli streams keyed by URL path, built when
// the program is built and kept in read-only data. Every call is safe from any thread; nothing is cached.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct CspHashSource {
    enum class Kind { Script, Style };
    Kind kind;
    std::string_view value;  // "'sha256-" + base64 digest + "'"
};

struct AssetEntry {
    std::string_view key;                  // URL path, begins with "/"; compared byte for byte
    std::span<const std::uint8_t> stored;  // one complete Brotli stream
    std::size_t decoded_size;
};

// The entries are sorted by key (bytewise), so that a lookup is a binary search that allocates nothing; the
// build tool writes them in that order.
class AssetTable {
  public:
    constexpr AssetTable() = default;
    constexpr AssetTable(std::span<const AssetEntry> entries,
                         std::span<const CspHashSource> global_script_hashes)
        : entries_(entries), global_script_hashes_(global_script_hashes) {}

    // The decoded bytes of the entry with exactly this key; nothing for an unknown key or a stream that does
    // not decode.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> find_asset(std::string_view key) const;
    // The global script hashes together with the page hashes of that key (none are kept per page).
    [[nodiscard]] std::vector<CspHashSource> csp_hashes_for(std::string_view page_key) const;
    [[nodiscard]] std::span<const AssetEntry> entries() const { return entries_; }

  private:
    std::span<const AssetEntry> entries_;
    std::span<const CspHashSource> global_script_hashes_;
};

// An answer of the page server: the decoded bytes and their content type.
struct ServedAsset {
    std::string key;  // the key that was served ("/index.html" for unknown paths)
    std::vector<std::uint8_t> bytes;
    std::string content_type;
};

// Turns a request path into a key: a trailing "/" dropped, percent-decoded (invalid UTF-8 becomes U+FFFD),
// the empty path meaning "/index.html".
[[nodiscard]] std::string resolve_request_path(std::string_view raw_path);

// The content type of a key, by its extension.
[[nodiscard]] std::string_view content_type_for(std::string_view key);

// Serves one request: the asset of the resolved key, or "/index.html" when there is none or its stream does
// not decode; nothing when "/index.html" itself cannot be served.
[[nodiscard]] std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view raw_path);

}  // namespace framework
