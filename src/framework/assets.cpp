#include "framework/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace framework {

std::optional<std::vector<std::uint8_t>> AssetTable::find_asset(std::string_view key) const {
    auto entry = std::ranges::find(entries_, key, &AssetEntry::key);
    if (entry == entries_.end()) return std::nullopt;
    std::vector<std::uint8_t> decoded(entry->decoded_size);
    std::size_t size = decoded.size();
    if (BrotliDecoderDecompress(entry->stored.size(), entry->stored.data(), &size, decoded.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != decoded.size()) {
        return std::nullopt;
    }
    return decoded;
}

std::vector<CspHashSource> AssetTable::csp_hashes_for(std::string_view /*page_key*/) const {
    return {global_script_hashes_.begin(), global_script_hashes_.end()};
}

std::string resolve_request_path(std::string_view raw_path) {
    std::string path(raw_path);
    if (path.ends_with('/')) path.pop_back();
    if (path.empty()) return "/index.html";
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    return path;
}

namespace {
std::string content_type_of(std::string_view key) {
    struct Type {
        std::string_view extension;
        std::string_view type;
    };
    constexpr Type kTypes[] = {{".html", "text/html"},    {".js", "text/javascript"},
                               {".css", "text/css"},      {".png", "image/png"},
                               {".svg", "image/svg+xml"}, {".json", "application/json"},
                               {".woff2", "font/woff2"},  {".ico", "image/x-icon"}};
    for (const auto& t : kTypes) {
        if (key.ends_with(t.extension)) return std::string(t.type);
    }
    return "application/octet-stream";
}
}  // namespace

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view raw_path) {
    std::string key = resolve_request_path(raw_path);
    auto bytes = table.find_asset(key);
    if (!bytes) {
        key = "/index.html";
        bytes = table.find_asset(key);
    }
    if (!bytes) return std::nullopt;
    auto type = content_type_of(key);
    return ServedAsset{std::move(key), std::move(*bytes), std::move(type)};
}

}  // namespace framework
