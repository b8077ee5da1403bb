#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "platform/fs/error_text.hpp"
#include "platform/instance/instance.hpp"

namespace vantorlix::platform::instance {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr std::string_view kAnswer = "ok\n";
// How long the holder waits for a connected start to finish its message before it turns to the next one.
constexpr std::chrono::seconds kReadWithin{2};
// How often a start looks again for a holder that is not listening yet.
constexpr std::chrono::milliseconds kRetryEvery{50};
constexpr int kBacklog = 16;

std::string os_error(std::string_view what, const fs::path& path, int error) {
    return std::string(what) + " " + path.string() + ": " + os_error_description(error);
}

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
}

// The socket's address. A folder whose path is longer than an address can hold is reached through its
// descriptor's entry in /proc instead, which the kernel resolves to the same folder.
std::expected<sockaddr_un, std::string> socket_address(const fs::path& folder, int folder_fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder / kSocketName).string();
    if (path.size() >= sizeof address.sun_path)
        path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + kSocketName;
    if (path.size() >= sizeof address.sun_path)
        return std::unexpected("the socket path in " + folder.string() + " is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

std::expected<UniqueFd, std::string> open_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(os_error("cannot open", folder, errno));
    return fd;
}

UniqueFd stream_socket() {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

// Waits until `fd` is readable, `stop` (when given) is signalled, or the deadline passes. True: readable.
bool readable_before(int fd, int stop, Clock::time_point deadline) {
    for (;;) {
        pollfd fds[2] = {{.fd = fd, .events = POLLIN, .revents = 0},
                         {.fd = stop, .events = POLLIN, .revents = 0}};
        const int ready = ::poll(fds, stop >= 0 ? 2 : 1, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds[1].revents != 0) return false;
        return true;
    }
}

// Everything the peer sends until it shuts its side, as long as it stays within `limit` and the deadline.
std::optional<std::string> read_all(int fd, std::size_t limit, int stop, Clock::time_point deadline) {
    std::string text;
    char buffer[1024];
    for (;;) {
        if (!readable_before(fd, stop, deadline)) return std::nullopt;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limit) return std::nullopt;
    }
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

}  // namespace

void Request::answer() && {
    if (!connection_.valid()) return;
    (void)send_all(connection_.get(), kAnswer);
    connection_ = UniqueFd();
}

struct Claim::State {
    // Members close in reverse order: the lock is released last, after the socket is gone.
    UniqueFd lock;
    UniqueFd folder;
    UniqueFd listener;
    UniqueFd stop = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    std::thread server;

    void serve(const std::function<void(Request)>& handler) const {
        for (;;) {
            if (!readable_before(listener.get(), stop.get(), Clock::time_point::max())) return;
            UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.valid()) {
                // Out of descriptors: the pending connection stays readable, so give the system a moment
                // rather than spin on it.
                if (errno == EMFILE || errno == ENFILE) {
                    pollfd wait{.fd = stop.get(), .events = POLLIN, .revents = 0};
                    if (::poll(&wait, 1, static_cast<int>(kRetryEvery.count())) > 0) return;
                }
                continue;
            }
            auto message = read_all(connection.get(), kMaxMessage, stop.get(), Clock::now() + kReadWithin);
            if (message) handler(Request(std::move(*message), std::move(connection)));
        }
    }

    void end_serving() {
        if (!server.joinable()) return;
        const std::uint64_t one = 1;
        while (::write(stop.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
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
    if (!state_) return;
    state_->end_serving();
    ::unlinkat(state_->folder.get(), kSocketName, 0);
}

void Claim::serve(std::function<void(Request)> handler) {
    if (!state_ || state_->server.joinable()) return;
    state_->server =
        std::thread([state = state_.get(), handler = std::move(handler)] { state->serve(handler); });
}

std::expected<std::optional<Claim>, std::string> claim(const fs::path& folder) {
    const fs::path lock_path = folder / kLockName;
    // Opened for writing (a lock over NFS needs it) but never written. Only a first start creates anything.
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    UniqueFd lock(::open(lock_path.c_str(), kFlags));
    if (!lock.valid() && errno == ENOENT) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
        lock = UniqueFd(::open(lock_path.c_str(), kFlags | O_CREAT, 0600));
    }
    if (!lock.valid()) return std::unexpected(os_error("cannot open", lock_path, errno));
    int locked = 0;
    while ((locked = ::flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0 && errno == EWOULDBLOCK) return std::optional<Claim>();
    if (locked != 0) return std::unexpected(os_error("cannot lock", lock_path, errno));

    auto state = std::make_unique<Claim::State>();
    state->lock = std::move(lock);
    auto folder_fd = open_folder(folder);
    if (!folder_fd) return std::unexpected(std::move(folder_fd.error()));
    state->folder = std::move(*folder_fd);
    auto address = socket_address(folder, state->folder.get());
    if (!address) return std::unexpected(std::move(address.error()));
    const fs::path socket_path = folder / kSocketName;
    state->listener = stream_socket();
    if (!state->listener.valid() || !state->stop.valid())
        return std::unexpected(os_error("cannot make a socket for", socket_path, errno));
    // What a holder that died left behind; only the lock's holder ever binds here.
    if (::unlinkat(state->folder.get(), kSocketName, 0) != 0 && errno != ENOENT)
        return std::unexpected(os_error("cannot remove", socket_path, errno));
    if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(state->listener.get(), kBacklog) != 0) {
        return std::unexpected(os_error("cannot listen on", socket_path, errno));
    }
    return std::optional<Claim>(Claim(std::move(state)));
}

std::expected<void, std::string> ask(const fs::path& folder, std::string_view message,
                                     Clock::time_point deadline) {
    if (message.size() > kMaxMessage) return std::unexpected(std::string("the message is too long"));
    auto folder_fd = open_folder(folder);
    if (!folder_fd) return std::unexpected(std::move(folder_fd.error()));
    auto address = socket_address(folder, folder_fd->get());
    if (!address) return std::unexpected(std::move(address.error()));
    const fs::path socket_path = folder / kSocketName;

    UniqueFd connection;
    for (;;) {
        connection = stream_socket();
        if (!connection.valid())
            return std::unexpected(os_error("cannot make a socket for", socket_path, errno));
        if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0)
            break;
        const int error = errno;
        // A holder between taking the lock and listening: its socket is missing, or still the dead one's.
        const bool starting = error == ENOENT || error == ECONNREFUSED || error == EAGAIN;
        if (!starting || Clock::now() + kRetryEvery >= deadline)
            return std::unexpected(os_error("cannot connect to", socket_path, error));
        std::this_thread::sleep_for(kRetryEvery);
    }
    if (!send_all(connection.get(), message) || ::shutdown(connection.get(), SHUT_WR) != 0)
        return std::unexpected(os_error("cannot write to", socket_path, errno));
    auto answer = read_all(connection.get(), kAnswer.size(), -1, deadline);
    if (!answer) return std::unexpected(std::string("no answer came in time"));
    if (*answer != kAnswer) return std::unexpected(std::string("the request was dropped"));
    return {};
}

}  // namespace vantorlix::platform::instance
