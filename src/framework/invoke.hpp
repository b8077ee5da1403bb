#pragma once
// One call from a page: a command name, its arguments, the calling window and a reply channel that answers
// exactly once. An Invoke is moved, never copied; dropping one that has not answered rejects it, so a page
// never waits forever. resolve()/reject() may be called from any thread.
//
// The argument readers turn a missing or ill-typed argument into the answer text
// "invalid args `{key}` for command `{name}`: {cause}".

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/handle.hpp"

namespace framework {

using Bytes = std::vector<std::uint8_t>;
// A JSON value (pages always send an object) or a raw byte body.
using Args = std::variant<nlohmann::json, Bytes>;

class Invoke {
  public:
    // Receives the one answer: ok with the value, or not ok with the error value.
    using Reply = std::function<void(bool ok, nlohmann::json value)>;

    Invoke(std::string name, Args args, Window window, Reply reply);
    Invoke(Invoke&& other) noexcept;
    Invoke& operator=(Invoke&& other) noexcept;
    Invoke(const Invoke&) = delete;
    Invoke& operator=(const Invoke&) = delete;
    ~Invoke();

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const Args& args() const { return args_; }
    [[nodiscard]] const Window& window() const { return window_; }
    // Whether this invoke can still answer (false once answered or moved from).
    [[nodiscard]] bool pending() const { return static_cast<bool>(reply_); }

    void resolve(nlohmann::json value) &&;
    void reject(nlohmann::json error) &&;

  private:
    void answer(bool ok, nlohmann::json value);

    std::string name_;
    Args args_;
    Window window_;
    Reply reply_;
};

// The reader's description of a JSON value of the wrong type: "null", "integer `5`", "string \"x\"" ...
std::string describe_json_value(const nlohmann::json& value);

// Reads one argument; the error is the complete answer text.
std::expected<std::string, std::string> read_string(const Invoke& invoke, std::string_view key);
std::expected<bool, std::string> read_bool(const Invoke& invoke, std::string_view key);
std::expected<std::uint64_t, std::string> read_u64(const Invoke& invoke, std::string_view key);

template <class T>
std::expected<T, std::string> read_arg(const Invoke& invoke, std::string_view key) {
    if constexpr (std::is_same_v<T, std::string>) {
        return read_string(invoke, key);
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_bool(invoke, key);
    } else {
        static_assert(std::is_same_v<T, std::uint64_t>, "no reader for this argument type");
        return read_u64(invoke, key);
    }
}

namespace detail {
template <class... Ts, std::size_t... I>
std::expected<std::tuple<Ts...>, std::string> read_args(
    const Invoke& invoke, const std::array<std::string_view, sizeof...(Ts)>& keys,
    std::index_sequence<I...> /*indices*/) {
    std::tuple<std::optional<Ts>...> values;
    std::optional<std::string> error;
    auto read_one = [&]<std::size_t J>(std::integral_constant<std::size_t, J> /*index*/) {
        if (error) return;  // keys after the first failing one are not read
        auto value = read_arg<std::tuple_element_t<J, std::tuple<Ts...>>>(invoke, keys[J]);
        if (value) {
            std::get<J>(values) = std::move(*value);
        } else {
            error = std::move(value.error());
        }
    };
    (read_one(std::integral_constant<std::size_t, I>{}), ...);
    if (error) return std::unexpected(std::move(*error));
    // Every value was read when no error was recorded.
    return std::tuple<Ts...>(
        std::move(*std::get<I>(values))...);  // NOLINT(bugprone-unchecked-optional-access)
}
}  // namespace detail

// Reads the keys in the order given, as the types given; the first failure is the error and the keys after it
// are not read.
template <class... Ts>
std::expected<std::tuple<Ts...>, std::string> read_args(
    const Invoke& invoke, const std::array<std::string_view, sizeof...(Ts)>& keys) {
    return detail::read_args<Ts...>(invoke, keys, std::index_sequence_for<Ts...>{});
}

}  // namespace framework
