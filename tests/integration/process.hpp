#pragma once
// Running the project's executables from tests: a child process with extra environment, standard input fed
// from a string and both outputs collected; and a private X server for window tests.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantorlix::testing {

// The build folder, compiled into the tests that run executables (VANTORLIX_TEST_BINARY_DIR).
inline std::filesystem::path binary_dir() {
#ifdef VANTORLIX_TEST_BINARY_DIR
    return VANTORLIX_TEST_BINARY_DIR;
#else
    const char* dir = std::getenv("VANTORLIX_BINARY_DIR");
    return dir != nullptr ? dir : ".";
#endif
}

struct ProcessResult {
    int exit_code = -1;      // -1 when killed by a signal
    int signal = 0;          // the signal that ended it, if one did
    bool timed_out = false;  // still running at the deadline, and killed then
    std::string out;
    std::string err;
};

// In a forked child: applies `env` (std::nullopt removes a variable) and becomes `argv`; never returns.
[[noreturn]] inline void exec_with(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::optional<std::string>>& env) {
    for (const auto& [name, value] : env) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// A limit the child runs under, soft and hard alike (setrlimit's resource and value).
struct ResourceLimit {
    int resource;
    rlim_t value;
};

// Runs `argv` to its end. `env` entries are set (a value of std::nullopt removes the variable). With a
// `deadline`, a child still running when it passes is killed (and its result says so).
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::optional<std::string>>& env = {},
                                 const std::string& input = {},
                                 std::optional<std::chrono::milliseconds> deadline = std::nullopt,
                                 const std::vector<ResourceLimit>& limits = {}) {
    const auto until = std::chrono::steady_clock::now() + deadline.value_or(std::chrono::milliseconds(0));
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        for (const auto& limit : limits) {
            const rlimit value{limit.value, limit.value};
            if (setrlimit(limit.resource, &value) != 0) _exit(126);
        }
        exec_with(argv, env);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < input.size()) {
        auto n = write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    close(in[1]);
    ProcessResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    char buffer[65536];
    while (open_fds > 0) {
        int wait_ms = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const int ready = poll(fds, 2, wait_ms);
        if (ready < 0) break;
        if (ready == 0) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            auto n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// A child process left running until stopped (SIGTERM, then waited for) or destroyed.
class Child {
  public:
    Child(const std::vector<std::string>& argv,
          const std::map<std::string, std::optional<std::string>>& env) {
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            exec_with(argv, env);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }
    // Whether the child has ended on its own (its exit code is then kept).
    bool ended() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return true;
    }
    void stop() {
        if (ended()) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    [[nodiscard]] int exit_code() const { return exit_code_; }

  private:
    pid_t pid_ = -1;
    int exit_code_ = -1;
};

// A child process spoken to through pipes: lines written to its standard input, lines of its standard
// output read one at a time with a deadline. Killed (SIGKILL) and waited for when destroyed.
class PipedChild {
  public:
    PipedChild(const std::vector<std::string>& argv,
               const std::map<std::string, std::optional<std::string>>& env) {
        // Close-on-exec, so that a child started later does not hold this one's input open.
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(null, 2);
            exec_with(argv, env);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        signal(SIGPIPE, SIG_IGN);
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;
    ~PipedChild() {
        kill_now();
        close_input();
        if (out_ >= 0) close(out_);
    }

    bool write(std::string_view text) {
        while (!text.empty()) {
            auto n = ::write(in_, text.data(), text.size());
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void close_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    // The next line without its line end; nothing once the output has ended or the deadline has passed.
    std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (ended_ || left.count() <= 0) return std::nullopt;
            pollfd fd{out_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[65536];
            auto n = read(out_, buffer, sizeof buffer);
            if (n <= 0) {
                ended_ = true;
                return std::nullopt;
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Kills the child at once and waits for it; answers whether it was still running.
    bool kill_now() {
        if (pid_ <= 0) return false;
        const bool running = ::kill(pid_, SIGKILL) == 0;
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return running;
    }
    // Reads on until the output ends; answers whether it did before the deadline.
    bool drain(std::chrono::steady_clock::time_point deadline, std::vector<std::string>* lines = nullptr) {
        while (auto line = read_line(deadline)) {
            if (lines != nullptr) lines->push_back(std::move(*line));
        }
        return ended_;
    }
    // Waits for a child whose output has ended; its exit code, or -1 when a signal ended it.
    int wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool ended_ = false;
    std::string pending_;
};

// A private Xvfb server, stopped with the object. The server picks a free display itself (-displayfd), so
// tests running side by side never share one. `display()` is empty when none could be started.
// -noreset: by default the server regenerates whenever its last client leaves (a tool that looked at the
// screen and exited), and a client that connects during that reset is dropped without a reply, which the
// client reports as a display it cannot open. A busy machine makes the reset long enough to hit.
class Xvfb {
  public:
    explicit Xvfb(const std::string& screen = "1280x1024x24") {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        if (pid < 0) {
            close(ready[0]);
            return;
        }
        pid_ = pid;
        // The server writes its display number once it accepts clients; wait for it with a bound.
        std::string number;
        pollfd fd{ready[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&fd, 1, 20000) > 0) {
            char buffer[32];
            auto n = read(ready[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
        close(ready[0]);
        if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    [[nodiscard]] const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace vantorlix::testing
