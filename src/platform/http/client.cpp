/*
 * Sends HTTP requests through libcurl on a shared reactor and reads their responses as a stream of
 * chunks. Client::create checks the default headers once, and send checks the method and the
 * request's own headers. send then merges both header sets into one list, sets up an easy handle
 * and a Transfer given both, hands the Transfer to the reactor and suspends until headers arrive
 * or the transfer ends. Response holds that Transfer: next_chunk pulls the body in order, text
 * gathers it under a byte limit and json parses that text. Overwriting or destroying a Response
 * asks the reactor to cancel its transfer.
 */
#include <algorithm>
#include <string_view>

#include "platform/http/http.hpp"
#include "platform/http/transfer.hpp"

namespace vantorlix::platform::http {

namespace {

// libcurl reads its receive buffer size per transfer; a larger one means fewer, larger chunks on fast links.
constexpr long kReceiveBuffer = 256L * 1024;

// Letters, digits and the listed punctuation make a token, so "X-Id" passes while "X Id" or "X:Id"
// fails; both header names and methods are held to it.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// libcurl sends header lines as given, so a line break in a value would smuggle in headers of its own.
std::optional<Error> check_header(const Header& header) {
    // An empty name starts false, and one character outside the token set keeps it false for the
    // rest of the loop.
    bool name_ok = !header.name.empty();
    for (char c : header.name)
        name_ok = name_ok && is_token_char(c);
    if (!name_ok) return Error{Error::Kind::Failed, "invalid HTTP header name \"" + header.name + "\""};
    // Only CR, LF and NUL are refused in a value; tabs and other bytes pass.
    for (char c : header.value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return Error{Error::Kind::Failed, "invalid HTTP header value for \"" + header.name + "\""};
        }
    }
    return std::nullopt;
}

std::string header_line(const Header& header) {
    // "Name:" alone would tell libcurl to drop the header; "Name;" sends it with an empty value.
    if (header.value.empty()) return header.name + ";";
    // For example {"Accept", "text/html"} gives "Accept: text/html", while {"X-Empty", ""} gives
    // "X-Empty;".
    return header.name + ": " + header.value;
}

}  // namespace

// The first bad default header is returned and no Client is made, which is why send checks only
// the per-request headers.
std::expected<Client, Error> Client::create(Reactor& reactor, Headers default_headers) {
    for (const auto& header : default_headers) {
        if (auto error = check_header(header)) return std::unexpected(std::move(*error));
    }
    return Client(*reactor.impl_, std::move(default_headers));
}

Client::Client(Reactor::Impl& reactor, Headers default_headers)
    : reactor_(&reactor), default_headers_(std::move(default_headers)) {}

asio::awaitable<std::expected<Response, Error>> Client::get(std::string url, RequestOptions options) const {
    co_return co_await send("GET", std::move(url), std::nullopt, std::move(options));
}

asio::awaitable<std::expected<Response, Error>> Client::send(std::string method, std::string url,
                                                             std::optional<std::string> body,
                                                             RequestOptions options) const {
    // The method may end up as CURLOPT_CUSTOMREQUEST text, so it must be a nonempty token: "PATCH"
    // passes, "GET /x" fails on the space.
    if (method.empty() || !std::ranges::all_of(method, is_token_char))
        co_return std::unexpected(Error{Error::Kind::Failed, "invalid HTTP method \"" + method + "\""});
    for (const auto& header : options.headers) {
        if (auto error = check_header(header)) co_return std::unexpected(std::move(*error));
    }

    curl_slist* list = nullptr;
    // On failure the old list is kept, so everything appended so far can still be freed below.
    auto append = [&list](const Header& header) {
        curl_slist* grown = curl_slist_append(list, header_line(header).c_str());
        if (grown == nullptr) return false;
        list = grown;
        return true;
    };
    // After the first failed append, short-circuiting skips every later append while the loops run
    // on.
    bool listed = true;
    for (const auto& header : default_headers_) {
        bool replaced = false;
        for (const auto& extra : options.headers)
            replaced = replaced || curl_strequal(extra.name.c_str(), header.name.c_str()) != 0;
        if (!replaced) listed = listed && append(header);
    }
    for (const auto& header : options.headers)
        listed = listed && append(header);

    CURL* easy = curl_easy_init();
    // Both failures share one path that frees whatever was made before returning.
    if (easy == nullptr || !listed) {
        curl_easy_cleanup(easy);
        curl_slist_free_all(list);
        co_return std::unexpected(Error{Error::Kind::Failed, "unable to create the HTTP request"});
    }
    auto transfer = std::make_shared<detail::Transfer>(*reactor_, easy, list, options.minimum_rate);

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // A GET that carries a body falls to the else branch, where its name is set explicitly.
    if (method == "GET" && !body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        if (body) {
            // libcurl copies the body, so it may go with this frame.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            // The size is set before the copy so that exactly body->size() bytes are taken, NUL
            // bytes included.
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body->data());
        }
        // libcurl sends a body as POST by itself, so only other verbs, or POST without a body,
        // need the name: "PUT" with a body and "DELETE" without both land here.
        if (method != "POST" || !body) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Only http and https are accepted, both for the first URL and for every redirect target.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Credentials stay with the host and port they were meant for (libcurl's default, stated on purpose).
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
    if (options.timeout)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The reactor's multi handle would otherwise keep connections and resolved names for later requests,
    // and newer libcurl keeps TLS sessions there too: each request starts from nothing and leaves nothing.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &detail::Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &detail::Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());

    reactor_->add(transfer);
    auto* t = transfer.get();
    // The raw pointer is enough because `transfer` keeps the object alive for the whole frame.
    co_await t->wait([t] { return t->headers_ready_or_done(); });
    // Headers first: a body that already failed still has its status to show, and its error comes with the
    // body.
    if (transfer->has_headers()) co_return Response(std::move(transfer));
    // Without headers the transfer's own failure is reported, and "no response" only when it ended
    // with none.
    auto error = transfer->failure();
    co_return std::unexpected(error ? std::move(*error) : Error{Error::Kind::Failed, "no response"});
}

Response::Response(std::shared_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}

Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& other) noexcept {
    if (this != &other) {
        // The transfer being replaced is cancelled with the reactor before this Response takes the
        // other's.
        if (transfer_) transfer_->reactor().cancel(std::move(transfer_));
        transfer_ = std::move(other.transfer_);
    }
    return *this;
}

Response::~Response() {
    if (transfer_) transfer_->reactor().cancel(std::move(transfer_));
}

long Response::status() const {
    return transfer_->status();
}

Headers Response::headers() const {
    return transfer_->response_headers();
}

std::optional<std::uint64_t> Response::content_length() const {
    return transfer_->content_length();
}

asio::awaitable<std::expected<std::optional<std::span<const std::byte>>, Error>> Response::next_chunk() {
    auto* t = transfer_.get();
    for (;;) {
        // Chunk is checked before error and done, so every chunk received before a failure is
        // handed out first; only when none holds does it wait.
        auto take = t->take_chunk();
        if (take.chunk) co_return take.chunk;
        if (take.error) co_return std::unexpected(std::move(*take.error));
        if (take.done) co_return std::nullopt;
        co_await t->wait([t] { return t->chunk_ready_or_done(); });
    }
}

asio::awaitable<std::expected<std::string, Error>> Response::text(std::size_t max_bytes) {
    const auto too_large = [max_bytes] {
        return std::unexpected(Error{Error::Kind::TooLarge, "the response body is larger than the limit of " +
                                                                std::to_string(max_bytes) + " bytes"});
    };
    std::string body;
    if (auto length = content_length()) {
        // A declared length over the limit fails before any byte is read; reserving only up to
        // 2^26 bytes keeps a large declared length from making a large allocation up front.
        if (*length > max_bytes) co_return too_large();
        if (*length <= (std::uint64_t{1} << 26)) body.reserve(static_cast<std::size_t>(*length));
    }
    for (;;) {
        auto chunk = co_await next_chunk();
        if (!chunk) co_return std::unexpected(std::move(chunk.error()));
        const auto& lent = *chunk;
        if (!lent) co_return body;
        const auto& piece = *lent;
        // Checked before appending, so no more than the limit (and one chunk in the ring) is ever held.
        if (piece.size() > max_bytes - body.size()) co_return too_large();
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    }
}

asio::awaitable<std::expected<nlohmann::json, Error>> Response::json(std::size_t max_bytes) {
    auto body = co_await text(max_bytes);
    if (!body) co_return std::unexpected(std::move(body.error()));
    // Transport and size errors come through from text unchanged; only a parser exception becomes
    // Kind::Parse, carrying the parser's message.
    try {
        co_return nlohmann::json::parse(*body);
    } catch (const nlohmann::json::exception& e) {
        co_return std::unexpected(Error{Error::Kind::Parse, e.what()});
    }
}

}  // namespace vantorlix::platform::http
