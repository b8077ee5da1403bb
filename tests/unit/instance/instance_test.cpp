// One holder per folder: the lock, the later start's request and the holder's answer, over the real kernel
// lock and socket in a private folder.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/instance/instance.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace instance = vantorlix::platform::instance;
using Clock = std::chrono::steady_clock;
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
    auto first = claim_or_fail(folder);
    ASSERT_TRUE(first) << "a folder that does not exist yet is created and claimed";
    Holder holder(std::move(*first), Holder::Reply::Answer);

    const auto before = snapshot(root.path());
    auto second = claim_or_fail(folder);
    EXPECT_FALSE(second) << "claimed while the first holder lives";
    auto asked = instance::ask(folder, "token-of-the-second-start", Clock::now() + kPatience);
    EXPECT_TRUE(asked) << asked.error();
    EXPECT_EQ(holder.messages(), std::vector<std::string>{"token-of-the-second-start"});
    EXPECT_EQ(snapshot(root.path()), before) << "the later start wrote to the folder";

    holder.let_go();
    EXPECT_TRUE(claim_or_fail(folder)) << "the folder stays held after its holder let go";
}

TEST(Instance, AHolderThatDiedBlocksNoOne) {
    TempDir root("instance");
    const fs::path folder = root.path() / "app";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        auto claimed = instance::claim(folder);
        const char held = claimed && *claimed ? '1' : '0';
        (void)::write(ready[1], &held, 1);
        ::pause();  // killed by the test, as a crash would end it
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    const bool reported = ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
    auto while_alive = instance::claim(folder);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(reported && held == '1') << "the child did not claim the folder";
    ASSERT_TRUE(while_alive);
    EXPECT_FALSE(*while_alive) << "claimed beside a live holder";
    ASSERT_TRUE(fs::exists(folder / "instance.sock")) << "the dead holder's socket is the case under test";

    auto next = claim_or_fail(folder);
    ASSERT_TRUE(next) << "the dead holder's lock file kept the folder";
    Holder holder(std::move(*next), Holder::Reply::Answer);
    auto asked = instance::ask(folder, "", Clock::now() + kPatience);
    EXPECT_TRUE(asked) << "the dead holder's socket was not replaced: " << asked.error();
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
    EXPECT_TRUE(fs::exists(folder / "instance.sock"));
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

}  // namespace
