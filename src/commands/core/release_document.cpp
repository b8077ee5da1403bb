#include "commands/core/release_document.hpp"

#include <cstddef>
#include <utility>

#include <nlohmann/json.hpp>

namespace vantorlix::commands {

namespace {

using Json = nlohmann::json;

// Follows the parser's events with a few flags and one depth count: whatever the document nests or holds,
// it keeps only the fields asked for and the one asset being looked at.
class ReleaseReader final : public nlohmann::json_sax<Json> {
  public:
    explicit ReleaseReader(std::string_view asset_name) : asset_name_(asset_name) {}

    LatestRelease release;
    std::optional<std::string> error;

    bool null() override { return value(Kind::Other); }
    bool boolean(bool /*value*/) override { return value(Kind::Other); }
    bool number_integer(number_integer_t /*value*/) override { return value(Kind::Other); }
    bool number_unsigned(number_unsigned_t /*value*/) override { return value(Kind::Other); }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override {
        return value(Kind::Other);
    }
    bool string(string_t& text) override { return value(Kind::String, &text); }
    bool binary(binary_t& /*value*/) override { return value(Kind::Other); }
    bool start_object(std::size_t /*elements*/) override {
        value(Kind::Object);
        ++depth_;
        return true;
    }
    bool start_array(std::size_t /*elements*/) override {
        value(Kind::Array);
        ++depth_;
        return true;
    }
    bool end_object() override { return leave(); }
    bool end_array() override { return leave(); }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            root_key_ = name == "tag_name" ? Field::TagName : name == "assets" ? Field::Assets : Field::Other;
        } else if (depth_ == 3 && in_element_) {
            element_key_ = name == "name"                   ? Field::Name
                           : name == "browser_download_url" ? Field::Url
                                                            : Field::Other;
        }
        return true;
    }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& failure) override {
        error = failure.what();
        return false;
    }

  private:
    enum class Kind { String, Object, Array, Other };
    enum class Field { TagName, Assets, Name, Url, Other };

    // A value about to be read at the current depth: a scalar, or an object or array about to open. A key
    // that comes again gets the later value, as it would in a parsed document.
    bool value(Kind kind, string_t* text = nullptr) {
        if (depth_ == 0) {
            root_is_object_ = kind == Kind::Object;
        } else if (depth_ == 1 && root_is_object_) {
            if (root_key_ == Field::TagName) {
                release.tag_name.reset();
                if (kind == Kind::String) release.tag_name = std::move(*text);
            } else if (root_key_ == Field::Assets) {
                release.asset.reset();
                in_assets_ = kind == Kind::Array;
            }
        } else if (depth_ == 2 && in_assets_) {
            in_element_ = kind == Kind::Object;
            element_named_ = false;
            element_url_.reset();
        } else if (depth_ == 3 && in_element_) {
            if (element_key_ == Field::Name) {
                element_named_ = kind == Kind::String && *text == asset_name_;
            } else if (element_key_ == Field::Url) {
                element_url_.reset();
                if (kind == Kind::String) element_url_ = std::move(*text);
            }
        }
        return true;
    }

    bool leave() {
        --depth_;
        if (depth_ == 1) {
            in_assets_ = false;
        } else if (depth_ == 2 && in_element_) {
            // The first element of that name is the asset; later ones are not looked at.
            if (element_named_ && !release.asset) release.asset = ReleaseAsset{std::move(element_url_)};
            in_element_ = false;
        }
        return true;
    }

    std::string_view asset_name_;
    std::size_t depth_ = 0;  // objects and arrays open around the next event
    bool root_is_object_ = false;
    Field root_key_ = Field::Other;
    bool in_assets_ = false;   // the array under the document's "assets" is open
    bool in_element_ = false;  // an object element of that array is open
    Field element_key_ = Field::Other;
    bool element_named_ = false;
    std::optional<std::string> element_url_;
};

}  // namespace

std::expected<LatestRelease, std::string> read_latest_release(std::string_view text,
                                                              std::string_view asset_name) {
    ReleaseReader reader(asset_name);
    Json::sax_parse(text, &reader);
    if (reader.error) return std::unexpected(std::move(*reader.error));
    return std::move(reader.release);
}

}  // namespace vantorlix::commands
