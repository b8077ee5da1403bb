// One holder per folder: the guard, the later start's request and the holder's answer, over the real kernel
// sockets, for folders in a private folder.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/instance/instance.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace instance = vantorlix::platform::instance;
using Clock = std::chrono::steady_clock;
using vantorlix::platform::UniqueFd;
using vantorlix::testing::snapshot;
using vantorlix::testing::TempDir;

// Generous: the bound only keeps a broken exchange from holding the suite.
constexpr auto kPatience = std::chrono::seconds(20);

// A claim that serves: the messages it was handed, answered or kept as the test says.
class Holder {
  public:
    enum class Reply { Answer, Drop, Keep };

    Holder(instance::Claim claim, Reply reply) : claim_(std::move(claim)) {
        claim_->serve([this, reply](instance::Request request) {
            std::lock_guard lock(mutex_);
            messages_.push_back(request.message());
            if (reply == Reply::Answer) {
                std::move(request).answer();
            } else if (reply == Reply::Keep) {
                kept_.push_back(std::move(request));
            }
            changed_.notify_all();
        });
    }

    // The messages once `count` have arrived, or those there are when the patience runs out.
    std::vector<std::string> messages(std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kPatience, [&] { return messages_.size() >= count; });
        return messages_;
    }

    void let_go() { claim_.reset(); }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
    std::vector<instance::Request> kept_;
    std::optional<instance::Claim> claim_;  // last: its serving thread ends before the rest goes
};

std::optional<instance::Claim> claim_or_fail(const fs::path& folder) {
    auto claimed = instance::claim(folder);
    if (!claimed) {
        ADD_FAILURE() << claimed.error();
        return std::nullopt;
    }
    return std::move(*claimed);
}

TEST(Instance, OneHolderAtATimeAndALaterStartChangesNothing) {
    TempDir root("instance");
    const fs::path folder = root.path() / "data" / "app";
    const auto before = snapshot(root.path());
    auto first = claim_or_fail(folder);
    ASSERT_TRUE(first) << "a folder that does not exist yet is claimed";
    Holder holder(std::move(*first), Holder::Reply::Answer);

    auto second = claim_or_fail(folder);
    EXPECT_FALSE(second) << "claimed while the first holder lives";
    auto asked = instance::ask(folder, "token-of-the-second-start", Clock::now() + kPatience);
    EXPECT_TRUE(asked) << asked.error();
    EXPECT_EQ(holder.messages(), std::vector<std::string>{"token-of-the-second-start"});
    EXPECT_EQ(snapshot(root.path()), before) << "the claim or the later start wrote to the file system";

    holder.let_go();
    EXPECT_TRUE(claim_or_fail(folder)) << "the folder stays held after its holder let go";
}

// A holder in a child process of its own (of `user` when given) that answers every request until the test
// kills it, as a crash would end it.
class ChildHolder {
  public:
    explicit ChildHolder(const fs::path& folder, std::optional<uid_t> user = std::nullopt) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            std::optional<instance::Claim> claimed;
            if (!user || ::setuid(*user) == 0) {
                if (auto got = instance::claim(folder); got) claimed = std::move(*got);
            }
            if (claimed) claimed->serve([](instance::Request request) { std::move(request).answer(); });
            const char held = claimed ? '1' : '0';
            (void)::write(ready[1], &held, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = 0;
        held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
        ::close(ready[0]);
    }
    ChildHolder(const ChildHolder&) = delete;
    ChildHolder& operator=(const ChildHolder&) = delete;
    ~ChildHolder() { kill(); }

    // Whether the child claimed the folder.
    [[nodiscard]] bool held() const { return held_; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST(Instance, AHolderThatDiedBlocksNoOne) {
    TempDir root("instance");
    const fs::path folder = root.path() / "app";
    ChildHolder child(folder);
    ASSERT_TRUE(child.held()) << "the child did not claim the folder";
    auto while_alive = instance::claim(folder);
    child.kill();
    ASSERT_TRUE(while_alive);
    EXPECT_FALSE(*while_alive) << "claimed beside a live holder";

    auto next = claim_or_fail(folder);
    ASSERT_TRUE(next) << "the dead holder kept the folder";
    Holder holder(std::move(*next), Holder::Reply::Answer);
    auto asked = instance::ask(folder, "", Clock::now() + kPatience);
    EXPECT_TRUE(asked) << "the dead holder's socket still answers for the folder: " << asked.error();
    EXPECT_EQ(holder.messages(), std::vector<std::string>{""});
}

TEST(Instance, ARequestWithoutAnAnswerFailsAndTheHolderGoesOnServing) {
    struct Case {
        const char* what;
        std::optional<Holder::Reply> reply;  // none: the holder never serves
        Clock::duration patience;
    };
    // Only a holder that answers nothing, ever, makes the later start wait out its deadline.
    const Case cases[] = {
        {"not serving", std::nullopt, std::chrono::milliseconds(500)},
        {"dropped", Holder::Reply::Drop, kPatience},
        {"kept unanswered", Holder::Reply::Keep, std::chrono::milliseconds(500)},
    };
    for (const auto& c : cases) {
        TempDir root("instance");
        auto claim = claim_or_fail(root.path());
        ASSERT_TRUE(claim) << c.what;
        std::optional<Holder> holder;
        if (c.reply) holder.emplace(std::move(*claim), *c.reply);
        auto asked = instance::ask(root.path(), "first", Clock::now() + c.patience);
        EXPECT_FALSE(asked) << c.what;
        if (!holder) continue;
        asked = instance::ask(root.path(), "second", Clock::now() + c.patience);
        EXPECT_FALSE(asked) << c.what;
        EXPECT_EQ(holder->messages(2), (std::vector<std::string>{"first", "second"})) << c.what;
    }
}

TEST(Instance, AStartThatComesWhileTheHolderIsStillStartingIsAnsweredOnceItServes) {
    TempDir root("instance");
    auto claim = claim_or_fail(root.path());
    ASSERT_TRUE(claim);
    // Short, so that the holder serves well after it has passed: the answer comes in the longer patience
    // given to a holder that says it is still starting.
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    std::expected<void, std::string> asked;
    std::thread later(
        [&] { asked = instance::ask(root.path(), "early", deadline, Clock::now() + kPatience); });
    std::this_thread::sleep_until(deadline + std::chrono::seconds(1));
    Holder holder(std::move(*claim), Holder::Reply::Answer);
    later.join();
    EXPECT_TRUE(asked) << asked.error();
    EXPECT_EQ(holder.messages(), std::vector<std::string>{"early"});
}

TEST(Instance, AFolderWhosePathOutgrowsASocketAddressIsReachedAllTheSame) {
    TempDir root("instance");
    fs::path folder = root.path();
    while (folder.string().size() < 200)
        folder /= "a-folder-with-a-long-name";
    auto claim = claim_or_fail(folder);
    ASSERT_TRUE(claim);
    Holder holder(std::move(*claim), Holder::Reply::Answer);
    auto asked = instance::ask(folder, "long", Clock::now() + kPatience);
    EXPECT_TRUE(asked) << asked.error();
    EXPECT_EQ(holder.messages(), std::vector<std::string>{"long"});
}

TEST(Instance, AMessageLongerThanTheLimitIsRefusedBeforeItIsSent) {
    TempDir root("instance");
    auto claim = claim_or_fail(root.path());
    ASSERT_TRUE(claim);
    Holder holder(std::move(*claim), Holder::Reply::Answer);
    EXPECT_FALSE(
        instance::ask(root.path(), std::string(instance::kMaxMessage + 1, 'x'), Clock::now() + kPatience));
    EXPECT_TRUE(
        instance::ask(root.path(), std::string(instance::kMaxMessage, 'x'), Clock::now() + kPatience));
    EXPECT_EQ(holder.messages().size(), 1U);
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(Instance, TheFolderStaysHeldWhateverHappensToIt) {
    // What happens at the folder's path, and under which spelling the later start comes. Each case is done to
    // a folder that holds a file of its own, as the launcher's does.
    struct Case {
        const char* what;
        std::function<void(const fs::path& root)> before_the_first_start;
        std::function<void(const fs::path& root)> while_held;
        const char* later_start_folder;  // below root
    };
    const auto nothing = [](const fs::path&) {};
    const auto plant_old_guard = [](const fs::path& root) {
        const fs::path folder = root / "data" / "app";
        fs::remove(folder / "instance.lock");
        fs::remove(folder / "instance.sock");
        fs::create_symlink(root / "elsewhere", folder / "instance.lock");
        write_file(folder / "instance.sock", "not a socket");
    };
    const Case cases[] = {
        {"removed", nothing, [](const fs::path& root) { fs::remove_all(root / "data" / "app"); }, "data/app"},
        {"renamed away and made anew", nothing,
         [](const fs::path& root) {
             fs::rename(root / "data" / "app", root / "data" / "old");
             fs::create_directory(root / "data" / "app");
         },
         "data/app"},
        {"replaced by a link to another folder", nothing,
         [](const fs::path& root) {
             fs::remove_all(root / "data" / "app");
             fs::create_directory(root / "other");
             fs::create_directory_symlink(root / "other", root / "data" / "app");
         },
         "data/app"},
        {"a link and a file where a lock and a socket were kept, before the first start", plant_old_guard,
         nothing, "data/app"},
        {"a link and a file where a lock and a socket were kept, while held", nothing, plant_old_guard,
         "data/app"},
        {"reached through a link to its parent",
         [](const fs::path& root) { fs::create_directory_symlink(root / "data", root / "alias"); }, nothing,
         "alias/app"},
        {"reached through a dot-dot", nothing, nothing, "data/../data/app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root("instance");
        const fs::path folder = root.path() / "data" / "app";
        fs::create_directories(folder);
        write_file(folder / "settings.json", "{}");
        c.before_the_first_start(root.path());
        auto first = claim_or_fail(folder);
        ASSERT_TRUE(first);
        Holder holder(std::move(*first), Holder::Reply::Answer);
        c.while_held(root.path());

        const auto before = snapshot(root.path());
        const fs::path later = root.path() / c.later_start_folder;
        auto second = claim_or_fail(later);
        EXPECT_FALSE(second) << "a second holder";
        auto asked = instance::ask(later, "second", Clock::now() + kPatience);
        EXPECT_TRUE(asked) << asked.error();
        EXPECT_EQ(holder.messages(), std::vector<std::string>{"second"});
        EXPECT_EQ(snapshot(root.path()), before) << "the later start wrote to the file system";
    }
}

// A connection to the holder listening under `name` that sends nothing of itself. Takes the name, not the
// folder, so that a child forked beside the holder's thread allocates nothing before it connects.
UniqueFd connect_to(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return UniqueFd();
    return connection;
}

void send_bytes(const UniqueFd& connection, const std::string& bytes) {
    EXPECT_EQ(::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

TEST(Instance, StartsThatSayNothingOrTooMuchHoldNoRealStartUp) {
    TempDir root("instance");
    auto claim = claim_or_fail(root.path());
    ASSERT_TRUE(claim);
    Holder holder(std::move(*claim), Holder::Reply::Answer);
    const std::string name = instance::socket_name(root.path());

    // More than the holder waits for at once, each of which it would have to wait out when it served one
    // start after the other: silent, half a message never finished, and more than a message may hold.
    std::vector<UniqueFd> idle;
    for (int i = 0; i < 48; ++i) {
        idle.push_back(connect_to(name));
        ASSERT_TRUE(idle.back().valid()) << "connection " << i;
        if (i % 3 == 1) send_bytes(idle.back(), "half a mess");
    }
    UniqueFd too_long = connect_to(name);
    ASSERT_TRUE(too_long.valid());
    send_bytes(too_long, std::string(instance::kMaxMessage + 1, 'x'));

    auto asked = instance::ask(root.path(), "real", Clock::now() + kPatience);
    EXPECT_TRUE(asked) << asked.error();
    EXPECT_EQ(holder.messages(), std::vector<std::string>{"real"});

    // The holder let the overlong one go without reading on.
    pollfd closed{.fd = too_long.get(), .events = POLLIN, .revents = 0};
    ASSERT_EQ(::poll(&closed, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())), 1);
    char byte = 0;
    EXPECT_LE(::recv(too_long.get(), &byte, 1, 0), 0) << "an answer to a message beyond the limit";
}

TEST(Instance, OfStartsRacingForOneFolderOneHoldsItAndTheOthersAreAnswered) {
    TempDir root("instance");
    const fs::path folder = root.path() / "app";
    constexpr int kStarts = 6;
    int go[2];
    int reports[2];
    int quit[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(reports), 0);
    ASSERT_EQ(::pipe(quit), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kStarts; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            ::close(reports[0]);
            ::close(quit[1]);
            char ignored = 0;
            (void)::read(go[0], &ignored, 1);  // all start together when the parent closes its end
            auto claimed = instance::claim(folder);
            char report = 'E';
            if (claimed && *claimed) {
                (*claimed)->serve([](instance::Request request) { std::move(request).answer(); });
                report = 'H';
                (void)::write(reports[1], &report, 1);
                (void)::read(quit[0], &ignored, 1);  // serve until the parent is done
                ::_exit(0);
            }
            if (claimed) report = instance::ask(folder, "racer", Clock::now() + kPatience) ? 'A' : 'F';
            (void)::write(reports[1], &report, 1);
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(reports[1]);
    ::close(quit[0]);
    ::close(go[1]);
    std::string seen;
    const auto until = Clock::now() + kPatience;
    char report = 0;
    while (seen.size() < kStarts) {
        // A child that died unreported must not leave the test waiting on the holder's open end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd wait{.fd = reports[0], .events = POLLIN, .revents = 0};
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) != 1) break;
        if (::read(reports[0], &report, 1) != 1) break;
        seen.push_back(report);
    }
    ::close(quit[1]);
    ::close(reports[0]);
    for (const pid_t child : children)
        ::waitpid(child, nullptr, 0);
    std::ranges::sort(seen);
    EXPECT_EQ(seen, std::string(kStarts - 1, 'A') + "H")
        << "A: answered, E: no claim, F: no answer, H: holder";
}

TEST(Instance, AnotherUsersProcessNeitherHoldsForThisOneNorIsServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process of another user";
    constexpr uid_t kOther = 65534;
    TempDir root("instance");
    const fs::path folder = root.path() / "app";

    // Another user's process holds the name: this user's start is told who, and asks nothing of it.
    {
        ChildHolder child(folder, kOther);
        ASSERT_TRUE(child.held()) << "the other user's process did not claim the folder";
        auto second = instance::claim(folder);
        auto asked = instance::ask(folder, "mine", Clock::now() + kPatience);
        ASSERT_TRUE(second);
        EXPECT_FALSE(*second) << "held beside another user's holder";
        ASSERT_FALSE(asked);
        EXPECT_NE(asked.error().find("another user (uid 65534)"), std::string::npos) << asked.error();
    }

    // This user holds it: another user's request is let go unheard, and this user's own is served.
    auto claim = claim_or_fail(folder);
    ASSERT_TRUE(claim);
    Holder holder(std::move(*claim), Holder::Reply::Answer);
    const std::string name = instance::socket_name(folder);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setuid(kOther) != 0) ::_exit(2);
        UniqueFd connection = connect_to(name);
        if (!connection.valid()) ::_exit(3);
        (void)::send(connection.get(), "theirs", 6, MSG_NOSIGNAL);
        ::shutdown(connection.get(), SHUT_WR);
        char byte = 0;
        ::_exit(::recv(connection.get(), &byte, 1, 0) <= 0 ? 0 : 4);  // waits until the holder lets go
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status;
    auto asked = instance::ask(folder, "mine", Clock::now() + kPatience);
    EXPECT_TRUE(asked) << asked.error();
    EXPECT_EQ(holder.messages(), std::vector<std::string>{"mine"});
}

}  // namespace
