#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "platform/process/spawn.hpp"

extern char** environ;

namespace vantorlix::platform::process {

namespace {

// Only async-signal-safe calls from here on: the caller is multi-threaded, and the forked copy holds just the
// calling thread.
[[noreturn]] void fail_in_child(int report_fd, int error) {
    while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

[[noreturn]] void become_program(int report_fd, const char* program, const char* working_dir) {
    // Descriptors the launcher opened without close-on-exec must not leak into the game; the report pipe
    // already has the flag, so it still closes exactly when the program starts.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (::chdir(working_dir) != 0) fail_in_child(report_fd, errno);
    // The game gets the system's default signal handling, not the launcher's (an ignored SIGPIPE, a mask
    // set by a worker thread).
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &default_action, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the forked copy has one thread.
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    char* const argv[] = {const_cast<char*>(program), nullptr};
    ::execve(program, argv, environ);
    fail_in_child(report_fd, errno);
}

}  // namespace

std::expected<void, std::error_code> spawn_detached(const std::string& program,
                                                    const std::string& working_dir) {
    // The folder change happens before the program is started, so a relative program path would be read
    // from the wrong folder.
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(program, ec).string();
    if (ec) return std::unexpected(ec);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));

    // No signal handler of the launcher may run in the forked copies before they reset them.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);

    // Double fork: the intermediate process starts a new session and exits at once, so the game is adopted
    // by init (or the nearest subreaper) and reaped there; the launcher only reaps the intermediate one.
    const pid_t intermediate = ::fork();
    if (intermediate == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t game = ::_Fork();
        if (game < 0) fail_in_child(report[1], errno);
        if (game > 0) ::_exit(0);
        become_program(report[1], absolute.c_str(), working_dir.c_str());
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (intermediate < 0) {
        ::close(report[0]);
        return std::unexpected(std::error_code(fork_error, std::system_category()));
    }

    // End of file without data: the program replaced the process image (the pipe closed on exec).
    int child_error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof child_error))
        return std::unexpected(std::error_code(child_error, std::system_category()));
    return {};
}

}  // namespace vantorlix::platform::process
