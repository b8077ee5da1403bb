/*
 * Performs HTTP requests for "plugin:http|fetch". handle() checks the arguments into a Request on
 * the loop thread, then spawns a coroutine through the stored application handle. That coroutine
 * sends the request, reads the body and answers with {status, headers, body}. All fetches share
 * one reactor, created on first use under a mutex. handle() spawns through the handle stored by
 * setup(), so it relies on setup() having run.
 */
#include "framework/plugins/http.hpp"

#include <mutex>

#include "platform/http/http.hpp"

namespace framework {

namespace {

using nlohmann::json;
namespace http = vantorlix::platform::http;

// Without arguments saying otherwise, a request is a GET with no body and default options.
struct Request {
    std::string method = "GET";
    std::string url;
    std::optional<std::string> body;
    http::RequestOptions options;
};

// "url" is required. The other keys are optional, and null counts as absent. Errors follow the
// invoke readers' "invalid args" format.
std::expected<Request, std::string> read_request(const Invoke& invoke) {
    auto url = read_string(invoke, "url");
    if (!url) return std::unexpected(url.error());
    Request request;
    request.url = std::move(*url);
    const auto& args = std::get<json>(invoke.args());
    const auto invalid = [&](std::string_view key, std::string_view expected) {
        return std::unexpected("invalid args `" + std::string(key) + "` for command `" + invoke.name() +
                               "`: expected " + std::string(expected));
    };
    if (auto method = args.find("method"); method != args.end() && !method->is_null()) {
        if (!method->is_string()) return invalid("method", "a string");
        request.method = method->get<std::string>();
    }
    // The list-of-pairs form can repeat a name, as in [["Accept","a"],["Accept","b"]]; the object
    // form cannot.
    if (auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
        if (headers->is_object()) {
            for (const auto& [name, value] : headers->items()) {
                if (!value.is_string()) return invalid("headers", "text values");
                request.options.headers.push_back({name, value.get<std::string>()});
            }
        } else if (headers->is_array()) {
            for (const auto& pair : *headers) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                    return invalid("headers", "[name, value] pairs");
                request.options.headers.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
            }
        } else {
            return invalid("headers", "an object or a list of pairs");
        }
    }
    if (auto body = args.find("body"); body != args.end() && !body->is_null()) {
        if (body->is_string()) {
            request.body = body->get<std::string>();
        } else if (body->is_array()) {
            // A list of numbers becomes raw bytes: [104, 105] gives "hi". A negative number or one
            // above 255 rejects the request.
            std::string bytes;
            for (const auto& byte : *body) {
                if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
                    return invalid("body", "bytes");
                bytes.push_back(static_cast<char>(byte.get<std::uint64_t>()));
            }
            request.body = std::move(bytes);
        } else {
            return invalid("body", "text or a list of bytes");
        }
    }
    if (auto timeout = args.find("timeout"); timeout != args.end() && !timeout->is_null()) {
        // Only a non-negative integer is accepted, read as milliseconds.
        if (!timeout->is_number_unsigned()) return invalid("timeout", "milliseconds");
        request.options.timeout = std::chrono::milliseconds(timeout->get<std::uint64_t>());
    }
    return request;
}

// The request and the invoke are taken by value so they live in the coroutine frame after handle()
// returns. The shared reactor pointer keeps the reactor alive until the transfer finishes. Each
// failed step rejects with that step's error message.
asio::awaitable<void> fetch(std::shared_ptr<http::Reactor> reactor, Request request, Invoke invoke) {
    auto client = http::Client::create(*reactor);
    if (!client) {
        std::move(invoke).reject(client.error().message);
        co_return;
    }
    auto response = co_await client->send(request.method, request.url, std::move(request.body),
                                          std::move(request.options));
    if (!response) {
        std::move(invoke).reject(response.error().message);
        co_return;
    }
    auto body = co_await response->text();
    if (!body) {
        std::move(invoke).reject(body.error().message);
        co_return;
    }
    // Headers are answered as [name, value] pairs in the order the response gives them.
    json headers = json::array();
    for (const auto& header : response->headers())
        headers.push_back({header.name, header.value});
    json bytes = json::array();
    // Each char goes through unsigned char, so bytes above 127 come out as 128..255 rather than as
    // negative numbers.
    for (const char c : *body)
        bytes.push_back(static_cast<unsigned char>(c));
    std::move(invoke).resolve(
        {{"status", response->status()}, {"headers", headers}, {"body", std::move(bytes)}});
}

class HttpPlugin final : public Plugin {
  public:
    [[nodiscard]] std::string_view name() const override { return "http"; }

    std::expected<void, Error> setup(const AppHandle& app, const nlohmann::json& /*settings*/) override {
        app_ = app;
        return {};
    }

    bool handle(std::string_view command, Invoke& invoke) override {
        if (command != "fetch") return false;
        auto request = read_request(invoke);
        if (!request) {
            std::move(invoke).reject(request.error());
            return true;
        }
        // Each task holds the reactor, so it outlives every transfer still in a task's hands.
        app_.spawn(fetch(reactor(), std::move(*request), std::move(invoke)));
        return true;
    }

  private:
    // Made on first use: an application whose page never fetches runs no reactor thread.
    std::shared_ptr<http::Reactor> reactor() {
        // The lock makes concurrent first calls share a single reactor.
        std::lock_guard lock(mutex_);
        if (!reactor_) reactor_ = std::make_shared<http::Reactor>();
        return reactor_;
    }

    AppHandle app_;
    std::mutex mutex_;
    std::shared_ptr<http::Reactor> reactor_;
};

}  // namespace

std::unique_ptr<Plugin> make_http_plugin() {
    return std::make_unique<HttpPlugin>();
}

}  // namespace framework
