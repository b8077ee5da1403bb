/*
 * An Invoke carries one command call and a single-use reply callback. resolve, reject,
 * move-assignment and the destructor all go through answer, which clears the callback before
 * calling it, so each call is answered at most once. A moved-from Invoke holds no callback and
 * answers nothing. The read_* helpers look a key up in the call's JSON object arguments and return
 * either the typed value or the full answer text for a missing key, a bytes payload or a wrong
 * type, with describe_json_value naming what was found.
 */
#include "framework/invoke.hpp"

namespace framework {

Invoke::Invoke(std::string name, Args args, Window window, Reply reply)
    : name_(std::move(name)), args_(std::move(args)), window_(std::move(window)), reply_(std::move(reply)) {}

Invoke::Invoke(Invoke&& other) noexcept
    : name_(std::move(other.name_)),
      args_(std::move(other.args_)),
      window_(std::move(other.window_)),
      reply_(std::exchange(other.reply_, nullptr)) {}

Invoke& Invoke::operator=(Invoke&& other) noexcept {
    if (this != &other) {
        // An unanswered call being overwritten is rejected first, so its page is not left waiting.
        if (reply_) answer(false, "command " + name_ + " was replaced before it answered");
        name_ = std::move(other.name_);
        args_ = std::move(other.args_);
        window_ = std::move(other.window_);
        reply_ = std::exchange(other.reply_, nullptr);
    }
    return *this;
}

Invoke::~Invoke() {
    // A call dropped without resolve or reject still answers, with a failure naming the command.
    if (reply_) answer(false, "command " + name_ + " ended without an answer");
}

void Invoke::resolve(nlohmann::json value) && {
    answer(true, std::move(value));
}

void Invoke::reject(nlohmann::json error) && {
    answer(false, std::move(error));
}

void Invoke::answer(bool ok, nlohmann::json value) {
    if (!reply_) return;
    // The callback is cleared before it runs, so an answer made from inside it finds no reply and
    // returns.
    auto reply = std::exchange(reply_, nullptr);
    reply(ok, std::move(value));
}

std::string describe_json_value(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null:
            return "null";
        case T::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case T::number_integer:
        case T::number_unsigned:
            return "integer `" + value.dump() + "`";
        case T::number_float:
            return "floating point `" + value.dump() + "`";
        case T::string:
            // Strings appear as quoted JSON text; invalid UTF-8 is replaced instead of throwing.
            return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case T::array:
            return "array";
        case T::object:
            return "object";
        case T::binary:
            return "bytes";
        case T::discarded:
            break;
    }
    return "unknown value";
}

namespace {

std::string args_error(const Invoke& invoke, std::string_view key, const std::string& cause) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(invoke.name()).append("`: ").append(cause);
    return text;
}

// The argument's JSON value, or the answer text when the call has none for the key.
std::expected<const nlohmann::json*, std::string> find_arg(const Invoke& invoke, std::string_view key) {
    const auto* json = std::get_if<nlohmann::json>(&invoke.args());
    if (json == nullptr) {
        return std::unexpected(args_error(invoke, key,
                                          "command " + invoke.name() + " expected a value for key " +
                                              std::string(key) + " but the IPC call used a bytes payload"));
    }
    // Arguments that are not an object, such as an array or null, are reported as missing the key.
    if (json->is_object()) {
        auto found = json->find(key);
        if (found != json->end()) return &*found;
    }
    return std::unexpected(
        args_error(invoke, key, "command " + invoke.name() + " missing required key " + std::string(key)));
}

std::string type_error(const Invoke& invoke, std::string_view key, const nlohmann::json& found,
                       std::string_view wanted) {
    return args_error(invoke, key,
                      "invalid type: " + describe_json_value(found) + ", expected " + std::string(wanted));
}

}  // namespace

std::expected<std::string, std::string> read_string(const Invoke& invoke, std::string_view key) {
    auto value = find_arg(invoke, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!(*value)->is_string()) return std::unexpected(type_error(invoke, key, **value, "a string"));
    return (*value)->get<std::string>();
}

std::expected<bool, std::string> read_bool(const Invoke& invoke, std::string_view key) {
    auto value = find_arg(invoke, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!(*value)->is_boolean()) return std::unexpected(type_error(invoke, key, **value, "a boolean"));
    return (*value)->get<bool>();
}

std::expected<std::uint64_t, std::string> read_u64(const Invoke& invoke, std::string_view key) {
    auto value = find_arg(invoke, key);
    if (!value) return std::unexpected(std::move(value.error()));
    const auto& v = **value;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // A negative signed integer falls through to the type error, e.g. -1 is reported as "invalid
    // type: integer `-1`, expected an unsigned integer".
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::unexpected(type_error(invoke, key, v, "an unsigned integer"));
}

}  // namespace framework
