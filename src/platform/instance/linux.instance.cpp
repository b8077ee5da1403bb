#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs/error_text.hpp"
#include "platform/instance/instance.hpp"

namespace vantorlix::platform::instance {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNamePrefix = "vantorlix-instance/";
constexpr std::string_view kAnswer = "ok\n";
// Sent at once to a start that comes while the holder is itself still starting: it is heard, and answered
// once the holder serves.
constexpr std::string_view kStarting = "starting\n";
// How long the holder gives a connected start to finish its message.
constexpr std::chrono::seconds kReadWithin{2};
// How many starts the holder waits for at once; beyond them the one that has waited longest is let go, so
// that a crowd of silent connections never keeps a real start out.
constexpr std::size_t kMaxWaiting = 32;
// How often a start looks again for a holder that is not listening yet.
constexpr std::chrono::milliseconds kRetryEvery{50};
constexpr int kBacklog = 16;

std::string os_error(std::string_view what, const fs::path& folder, int error) {
    return std::string(what) + " " + folder.string() + ": " + os_error_description(error);
}

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
}

// The folder as every start names it: absolute, with the links and dot components of its parent resolved,
// so that two ways of writing one data home meet. The last component stays as written: whatever is found
// at that path later (nothing, a new folder, a link) is still the same folder to the guard.
fs::path identity(const fs::path& folder) {
    std::error_code error;
    fs::path path = fs::absolute(folder, error);
    if (error) path = folder;
    path = path.lexically_normal();
    if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
    fs::path parent = fs::weakly_canonical(path.parent_path(), error);
    if (error) return path;
    return parent / path.filename();
}

// 64-bit FNV-1a: the name only has to tell apart the folders that the machine's users start launchers for
// (all users share the abstract namespace), and it keeps any path within the address's 107 bytes.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

struct Address {
    sockaddr_un address{};
    socklen_t length = 0;

    [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

Address address_of(const fs::path& folder) {
    const std::string name = socket_name(folder);
    Address result;
    result.address.sun_family = AF_UNIX;
    // The leading NUL puts the name in the abstract namespace; the name's length is the address's.
    std::memcpy(result.address.sun_path + 1, name.data(), name.size());
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return result;
}

UniqueFd stream_socket(int flags = 0) {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
}

// The user of the process at the other end of a connection (for a connecting start: of the listener).
std::optional<uid_t> peer_user(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return std::nullopt;
    return peer.uid;
}

// Waits until `fd` is readable or the deadline passes. True: readable.
bool readable_before(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd wait{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&wait, 1, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// The holder's answer, read until it shuts the connection. A holder that says it is still starting is
// waited for until `starting_deadline`.
std::expected<void, std::string> read_answer(int fd, Clock::time_point deadline,
                                             Clock::time_point starting_deadline) {
    std::string text;
    char buffer[64];
    Clock::time_point until = deadline;
    for (;;) {
        if (!readable_before(fd, until)) {
            return std::unexpected(std::string(text == kStarting
                                                   ? "it was still starting when the time ran out"
                                                   : "no answer came in time"));
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kStarting.size() + kAnswer.size()) break;
        if (text.starts_with(kStarting)) until = std::max(deadline, starting_deadline);
    }
    if (text == kAnswer || (text.starts_with(kStarting) && text.substr(kStarting.size()) == kAnswer))
        return {};
    return std::unexpected(std::string("the request was dropped"));
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// A connected start whose message is not complete yet.
struct Waiting {
    UniqueFd connection;
    std::string message;
    Clock::time_point until;
};

enum class Progress { More, Complete, Failed };

// Takes what the start has sent so far without waiting for more, never more than kMaxMessage bytes.
Progress read_available(Waiting& waiting) {
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::recv(waiting.connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::More : Progress::Failed;
        if (got == 0) return Progress::Complete;
        if (waiting.message.size() + static_cast<std::size_t>(got) > kMaxMessage) return Progress::Failed;
        waiting.message.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::string socket_name(const fs::path& folder) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name(kNamePrefix);
    const std::uint64_t hash = fnv1a(identity(folder).native());
    for (int shift = 60; shift >= 0; shift -= 4)
        name.push_back(kDigits[(hash >> shift) & 0xf]);
    return name;
}

void Request::answer() && {
    if (!connection_.valid()) return;
    // The connection does not block; three bytes always fit in a fresh socket's buffer.
    (void)send_all(connection_.get(), kAnswer);
    connection_ = UniqueFd();
}

struct Claim::State {
    UniqueFd listener;
    UniqueFd stop = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    // Signalled once the handler is there.
    UniqueFd handed = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::mutex mutex;
    std::function<void(Request)> handler;  // under `mutex`; set once
    std::thread server;

    // One thread, from the claim on, polls the listener and every waiting start: a start that sends nothing
    // only holds its own place, for kReadWithin at most. Complete requests that come before the handler are
    // told so and kept for it.
    void serve() {
        std::vector<Waiting> waiting;
        std::vector<Request> early;
        std::function<void(Request)> serving;
        std::vector<pollfd> fds;
        // Out of descriptors, the pending connection stays readable: leave the listener alone for a moment
        // rather than spin on it.
        Clock::time_point accept_from{};
        for (;;) {
            const bool accepting = Clock::now() >= accept_from;
            Clock::time_point wake = accepting ? Clock::time_point::max() : accept_from;
            fds.assign({{.fd = stop.get(), .events = POLLIN, .revents = 0},
                        {.fd = serving ? -1 : handed.get(), .events = POLLIN, .revents = 0},
                        {.fd = accepting ? listener.get() : -1, .events = POLLIN, .revents = 0}});
            for (const auto& start : waiting) {
                fds.push_back({.fd = start.connection.get(), .events = POLLIN, .revents = 0});
                wake = std::min(wake, start.until);
            }
            if (::poll(fds.data(), fds.size(), milliseconds_until(wake)) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents != 0) return;
            if (fds[1].revents != 0) {
                std::lock_guard lock(mutex);
                serving = handler;
            }
            if (serving) {
                for (auto& request : early)
                    serving(std::move(request));
                early.clear();
            }

            for (std::size_t i = 0; i < waiting.size(); ++i) {
                if (fds[i + 3].revents == 0) continue;
                auto& start = waiting[i];
                const auto progress = read_available(start);
                if (progress == Progress::Complete &&
                    (serving || send_all(start.connection.get(), kStarting))) {
                    Request request(std::move(start.message), std::move(start.connection));
                    if (serving) {
                        serving(std::move(request));
                    } else {
                        if (early.size() >= kMaxWaiting) early.erase(early.begin());
                        early.push_back(std::move(request));
                    }
                }
                if (progress != Progress::More) start.connection = UniqueFd();
            }
            const auto now = Clock::now();
            std::erase_if(waiting, [&](const Waiting& start) {
                return !start.connection.valid() || start.until <= now;
            });
            if (fds[2].revents != 0 && !accept_waiting(waiting, now)) accept_from = now + kRetryEvery;
        }
    }

    // Takes the connections that are pending. False: out of descriptors.
    bool accept_waiting(std::vector<Waiting>& waiting, Clock::time_point now) const {
        for (std::size_t taken = 0; taken < kMaxWaiting; ++taken) {
            UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection.valid()) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return false;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
                continue;  // a start that gave up before it was taken
            }
            // Another user's process may connect to an abstract name, but has nothing to ask of this one.
            if (peer_user(connection.get()) != ::geteuid()) continue;
            if (waiting.size() >= kMaxWaiting) waiting.erase(waiting.begin());
            waiting.push_back(
                {.connection = std::move(connection), .message = {}, .until = now + kReadWithin});
        }
        return true;
    }

    void signal(const UniqueFd& event) const {
        const std::uint64_t one = 1;
        while (::write(event.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void end_serving() {
        if (!server.joinable()) return;
        signal(stop);
        server.join();
    }
};

Claim::Claim(std::unique_ptr<State> state) : state_(std::move(state)) {}
Claim::Claim(Claim&&) noexcept = default;
Claim& Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        Claim gone(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

Claim::~Claim() {
    if (state_) state_->end_serving();
}

void Claim::serve(std::function<void(Request)> handler) {
    if (!state_ || !handler) return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->handler) return;
        state_->handler = std::move(handler);
    }
    state_->signal(state_->handed);
}

std::expected<std::optional<Claim>, std::string> claim(const fs::path& folder) {
    const Address address = address_of(folder);
    auto state = std::make_unique<Claim::State>();
    state->listener = stream_socket(SOCK_NONBLOCK);
    if (!state->listener.valid() || !state->stop.valid() || !state->handed.valid())
        return std::unexpected(os_error("cannot make the socket that guards", folder, errno));
    if (::bind(state->listener.get(), address.get(), address.length) != 0) {
        if (errno == EADDRINUSE) return std::optional<Claim>();
        return std::unexpected(os_error("cannot bind the socket that guards", folder, errno));
    }
    if (::listen(state->listener.get(), kBacklog) != 0)
        return std::unexpected(os_error("cannot listen on the socket that guards", folder, errno));
    try {
        state->server = std::thread([state = state.get()] { state->serve(); });
    } catch (const std::system_error& error) {
        return std::unexpected("cannot serve the socket that guards " + folder.string() + ": " +
                               os_error_description(error.code().value()));
    }
    return std::optional<Claim>(Claim(std::move(state)));
}

std::expected<void, std::string> ask(const fs::path& folder, std::string_view message,
                                     Clock::time_point deadline, Clock::time_point starting_deadline) {
    if (message.size() > kMaxMessage) return std::unexpected(std::string("the message is too long"));
    const Address address = address_of(folder);

    UniqueFd connection;
    for (;;) {
        connection = stream_socket();
        if (!connection.valid())
            return std::unexpected(os_error("cannot make a socket to reach the holder of", folder, errno));
        if (::connect(connection.get(), address.get(), address.length) == 0) break;
        const int error = errno;
        // A holder between binding and listening, or one whose queue is full for a moment.
        const bool starting = error == ECONNREFUSED || error == EAGAIN;
        if (!starting || Clock::now() + kRetryEvery >= deadline)
            return std::unexpected(os_error("cannot connect to the holder of", folder, error));
        std::this_thread::sleep_for(kRetryEvery);
    }
    if (const auto holder = peer_user(connection.get()); holder != ::geteuid()) {
        return std::unexpected(holder ? "its socket is held by a process of another user (uid " +
                                            std::to_string(*holder) + ")"
                                      : os_error("cannot tell who holds", folder, errno));
    }
    if (!send_all(connection.get(), message) || ::shutdown(connection.get(), SHUT_WR) != 0)
        return std::unexpected(os_error("cannot write to the holder of", folder, errno));
    return read_answer(connection.get(), deadline, starting_deadline);
}

}  // namespace vantorlix::platform::instance
