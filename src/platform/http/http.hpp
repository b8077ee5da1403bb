#pragma once
// HTTP(S) GET on libcurl for coroutines running on asio executors.
//
// One `Reactor` per process drives every transfer from a thread of its own; waiting for the network never
// holds the caller's thread: completions are posted to the executor of the awaiting coroutine. A `Client` is
// cheap and holds default headers; create one per command. Nothing is reused from one request to the next:
// every request opens its own connection, resolves the host name anew and makes a full TLS handshake, so a
// pooled connection or a cached answer never hides what a fresh attempt would meet. `Response` hands the
// body over chunk by chunk and pauses the transfer while the consumer is behind, so memory stays bounded
// whatever the body's size.
//
// Thread safety: `Reactor` and `Client` may be used from any thread. A `Response` belongs to one coroutine at
// a time. The reactor must outlive every client and response made from it, and the executors that await
// them must outlive the reactor.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace vantorlix::platform::http {

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

struct Error {
    enum class Kind {
        Failed,    // the request could not be made, or the exchange broke off
        TimedOut,  // the request's own time limit (or the connect limit) ran out
        Stalled,   // data came slower than the request's minimum rate for a whole window
        Parse,     // the body is not what the caller asked for (JSON)
        TooLarge,  // the body is longer than the caller's limit
    };
    Kind kind = Kind::Failed;
    std::string message;
};

// The slowest a transfer may go on: it ends once fewer than `bytes_per_second` a second, on average, have
// arrived (headers and body) over a whole `window`. Time spent paused because the consumer is behind counts
// towards no window.
struct MinimumRate {
    std::uint64_t bytes_per_second = 1024;
    std::chrono::milliseconds window{std::chrono::seconds(60)};
};

struct RequestOptions {
    // Sent after the client's default headers; a header of the same name (any case) replaces the default.
    Headers headers{};
    // Bounds the whole exchange: connecting, redirects, the headers and the body.
    std::optional<std::chrono::milliseconds> timeout{};
    // Ends the exchange, as Stalled, when it goes slower than this.
    std::optional<MinimumRate> minimum_rate{};
};

// Whether a final status reports success: 200 to 299.
constexpr bool is_success(long status) {
    return status >= 200 && status <= 299;
}

inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr long kMaxRedirects = 10;

namespace detail {
class Transfer;
}

class Reactor {
  public:
    Reactor();
    ~Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    class Impl;

  private:
    friend class Client;
    std::unique_ptr<Impl> impl_;
};

class Response {
  public:
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    // Ends the transfer if the body was not read to its end.
    ~Response();

    // The status of the final response, after redirects.
    long status() const;
    // The header lines of the final response, in the order received.
    Headers headers() const;
    // The announced Content-Length; none for a chunked or close-delimited body.
    std::optional<std::uint64_t> content_length() const;

    // The next piece of the body, valid until the next call on this response; none at the end of the body.
    asio::awaitable<std::expected<std::optional<std::span<const std::byte>>, Error>> next_chunk();
    // The rest of the body. A body announced or found to be longer than `max_bytes` fails as TooLarge
    // without more of it being read.
    asio::awaitable<std::expected<std::string, Error>> text(
        std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
    asio::awaitable<std::expected<nlohmann::json, Error>> json(
        std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

  private:
    friend class Client;
    explicit Response(std::shared_ptr<detail::Transfer> transfer);
    std::shared_ptr<detail::Transfer> transfer_;
};

class Client {
  public:
    // Fails when a default header cannot be sent as it stands (a bad name, a line break in a value).
    static std::expected<Client, Error> create(Reactor& reactor, Headers default_headers = {});

    // Completes once the final response's headers have arrived (redirects followed, at most kMaxRedirects;
    // "Authorization" is never sent on to another host or port) or the request has failed.
    asio::awaitable<std::expected<Response, Error>> get(std::string url, RequestOptions options = {}) const;
    // As get(), with another method and, when given, a request body. A POST redirected with 301, 302 or 303
    // goes on as a GET, as browsers do; other methods keep theirs.
    asio::awaitable<std::expected<Response, Error>> send(std::string method, std::string url,
                                                         std::optional<std::string> body,
                                                         RequestOptions options = {}) const;

  private:
    Client(Reactor::Impl& reactor, Headers default_headers);
    Reactor::Impl* reactor_;
    Headers default_headers_;
};

}  // namespace vantorlix::platform::http
