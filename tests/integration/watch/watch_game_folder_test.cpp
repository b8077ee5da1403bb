/*
 * Tests watch_game_folder, follow_game_folder and check_game_folder_status against real folders
 * under a temporary directory. Each watch runs on a thread that outlives the test, so its emit and
 * print callbacks come from a Recorder kept alive by shared_ptr. A test changes the file system
 * and then waits, at most kBound, until the recorded list of game-folder-status values and printed
 * messages reaches an exact expected state. poker writes files beside the game folder during a
 * wait, so a watcher that has only just started still has changes to see, and Outside prepares
 * installed data folders elsewhere so that they enter the watched tree in a single rename.
 */
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/game/watch.hpp"
#include "support/folder_chain.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorlix::commands;
using vantorlix::platform::fswatch::Error;
using vantorlix::platform::fswatch::ErrorKind;
using vantorlix::platform::fswatch::Event;
using vantorlix::platform::fswatch::EventKind;
using vantorlix::platform::fswatch::FsWatchHub;
using vantorlix::platform::fswatch::Item;
using vantorlix::platform::fswatch::make_channel;
using vantorlix::testing::FolderChain;
using vantorlix::testing::TempDir;

// The limit of each wait; a wait that reaches it fails its assertion, which is how a missing,
// extra or repeated report shows up.
constexpr auto kBound = std::chrono::seconds(20);

// What a watcher thread emitted and printed. Shared with the thread, which outlives the test.
class Recorder : public std::enable_shared_from_this<Recorder> {
  public:
    // Statuses are kept in arrival order, so a repeated report shows as an extra entry; events of
    // any other name go to others_, which tests expect to stay empty. The closure holds a
    // shared_ptr, so the recorder lives as long as the watcher keeps the callback.
    Emit emit() {
        return [self = shared_from_this()](std::string_view event,
                                           const Json& payload) -> std::expected<void, std::string> {
            std::lock_guard lock(self->mutex_);
            if (event == "game-folder-status")
                self->statuses_.push_back(payload.get<bool>());
            else
                self->others_.push_back(std::string(event));
            // Wakes wait() at once instead of at its next 20 ms check.
            self->changed_.notify_all();
            return {};
        };
    }
    // `then` runs on the watcher's thread after each message is recorded, before the thread goes on.
    std::function<void(std::string_view)> print(std::function<void(std::string_view)> then = {}) {
        return [self = shared_from_this(), then = std::move(then)](std::string_view text) {
            {
                // The lock covers only the recording, and then runs after it is released, so a
                // hook doing file-system work does not block wait() or emit.
                std::lock_guard lock(self->mutex_);
                self->printed_.emplace_back(text);
                self->changed_.notify_all();
            }
            // Runs before print returns, so the watcher's thread does nothing further until the
            // hook is done.
            if (then) then(text);
        };
    }
    // Waits, within a bound, until `done` holds; `poke` runs between checks to give the watcher changes to
    // see once it has started watching.
    bool wait(const std::function<bool(const std::vector<bool>&, const std::vector<std::string>&)>& done,
              const std::function<void()>& poke = {}) {
        // The deadline is fixed before the first check, so poke runs and 20 ms waits cannot
        // stretch a wait much past kBound.
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        std::unique_lock lock(mutex_);
        while (!done(statuses_, printed_)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // The lock is dropped around poke so the watcher can record what the poke causes while
            // it runs.
            if (poke) {
                lock.unlock();
                poke();
                lock.lock();
            }
            // Wakes on each recorded item or after 20 ms, so poke runs about every 20 ms while
            // nothing arrives.
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        return true;
    }
    // At least count statuses, not exactly: tests compare the exact list afterwards.
    bool wait_for_statuses(std::size_t count, const std::function<void()>& poke = {}) {
        return wait([count](const auto& statuses, const auto&) { return statuses.size() >= count; }, poke);
    }
    // Returns a copy taken under the lock, since the watcher's thread may still be appending.
    std::vector<bool> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::vector<std::string> printed() {
        std::lock_guard lock(mutex_);
        return printed_;
    }
    std::vector<std::string> other_events() {
        std::lock_guard lock(mutex_);
        return others_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> statuses_;
    std::vector<std::string> printed_;
    std::vector<std::string> others_;
};

// A Recorder must be owned by a shared_ptr before emit() or print() call shared_from_this, which
// throws std::bad_weak_ptr otherwise.
std::shared_ptr<Recorder> make_recorder() {
    return std::make_shared<Recorder>();
}

// The third field is print_error, the printer each watch message goes through;
// ReportsAGamePutBackWhileNoWatchWasActive replaces it after this call.
WatchOptions quick(const std::shared_ptr<Recorder>& recorder) {
    return WatchOptions{std::chrono::milliseconds(20), std::chrono::milliseconds(20), recorder->print()};
}

// A change beside the game folder, which reports nothing by itself.
std::function<void()> poker(const fs::path& base) {
    // Cycling through four names, poke0 to poke3, keeps the files a long wait leaves in base at
    // four.
    return [base, n = 0]() mutable {
        std::error_code ec;
        std::ofstream(base / ("poke" + std::to_string(n++ % 4))) << n;
    };
}

// Spreads files over data0 to data9 by i % 10: 1000 files put 100 in each, and 1 file makes only
// data0/file0. No version.txt is written.
void install(const fs::path& base, int files) {
    const fs::path game = base / "game" / "release";
    fs::create_directories(game);
    for (int i = 0; i < files; ++i) {
        const fs::path folder = game / ("data" + std::to_string(i % 10));
        fs::create_directories(folder);
        std::ofstream(folder / ("file" + std::to_string(i))) << "content " << i;
    }
}

// Installed data folders made outside the watched tree, to be renamed into it in one step, and fresh names
// to rename things away to.
class Outside {
  public:
    explicit Outside(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }
    // Made under folder_, outside the watched tree, so renaming it or its game folder in makes the
    // whole game appear in one step.
    fs::path installed_data_folder() {
        const fs::path data = fresh();
        install(data, 3);
        std::ofstream(data / "game" / "release" / "version.txt") << "1.0.0";
        return data;
    }
    // Names n0, n1 and so on are never given out twice by one Outside, so every rename away has a
    // free target.
    fs::path fresh() { return folder_ / ("n" + std::to_string(next_++)); }

  private:
    fs::path folder_;
    int next_ = 0;
};

// Exact equality: a missing or repeated status keeps the condition from ever holding, and the wait
// fails at kBound.
std::function<bool(const std::vector<bool>&, const std::vector<std::string>&)> statuses_are(
    std::vector<bool> expected) {
    return
        [expected = std::move(expected)](const auto& statuses, const auto&) { return statuses == expected; };
}

std::string root_lost_message(const fs::path& base) {
    return "⚠️ Watch error: PathNotFound: the watched folder was removed or moved; paths: [\"" +
           base.string() + "\"]. Restarting watcher...\n";
}

// Printed each time the base folder cannot be watched because it does not exist.
std::string root_missing_message(const fs::path& base) {
    return "❌ Failed to watch base path: PathNotFound: No such file or directory (os error 2); paths: [\"" +
           base.string() + "\"]. Retrying in 2s...\n";
}

// The game taken away and put back in every way the data folder allows, on one watcher, twice over: each
// change is reported once, with no other change in the tree to carry it.
TEST(WatchGameFolder, FollowsTheGameThroughEveryWayOfTakingItAwayAndBack) {
    TempDir dir{"watch"};
    const fs::path base = dir.path() / "base";
    Outside outside(dir.path() / "outside");
    // The base appears by one rename with a game already in it, so the first status is true.
    fs::rename(outside.installed_data_folder(), base);
    // take_away must make the game vanish and put_back bring it back, each as one change;
    // loses_base marks the cases where base itself goes.
    struct Case {
        const char* what;
        bool loses_base;
        std::function<void()> take_away;
        std::function<void()> put_back;
    };
    const fs::path game = base / "game" / "release";
    // The cases depend on their order: the sixth leaves base as a symlink, the seventh replaces
    // the folder behind that link, and the eighth removes the link and renames a real folder in,
    // which the next round starts from.
    const Case cases[] = {
        {"the game folder removed, another renamed in", false, [&] { fs::remove_all(game); },
         [&] { fs::rename(outside.installed_data_folder() / "game" / "release", game); }},
        {"the game folder renamed away, another renamed in", false,
         [&] { fs::rename(game, outside.fresh()); },
         [&] { fs::rename(outside.installed_data_folder() / "game" / "release", game); }},
        {"\"game\" removed, another renamed in", false, [&] { fs::remove_all(base / "game"); },
         [&] { fs::rename(outside.installed_data_folder() / "game", base / "game"); }},
        {"the data folder removed, another renamed in", true, [&] { fs::remove_all(base); },
         [&] { fs::rename(outside.installed_data_folder(), base); }},
        {"the data folder renamed away, a new one made and a game renamed into it", true,
         [&] {
             // An empty base is made at once, so base is back before the game is.
             fs::rename(base, outside.fresh());
             fs::create_directory(base);
         },
         [&] { fs::rename(outside.installed_data_folder() / "game", base / "game"); }},
        {"the data folder renamed away, a link to another put in its place", true,
         [&] { fs::rename(base, outside.fresh()); },
         [&] { fs::create_directory_symlink(outside.installed_data_folder(), base); }},
        {"the folder behind the link removed, another renamed to its name", true,
         [&] { fs::remove_all(fs::read_symlink(base)); },
         [&] { fs::rename(outside.installed_data_folder(), fs::read_symlink(base)); }},
        {"the link removed, a data folder renamed in", true, [&] { fs::remove(base); },
         [&] { fs::rename(outside.installed_data_folder(), base); }},
    };

    auto hub = std::make_shared<FsWatchHub>();
    auto recorder = make_recorder();
    // Null means the watch was started; statuses then arrive through the recorder from the
    // watcher's thread.
    ASSERT_EQ(watch_game_folder(hub, recorder->emit(), base.string(), "r", quick(recorder)), Json(nullptr));
    std::vector<bool> expected{true};
    // The first status comes without any change in the tree.
    ASSERT_TRUE(recorder->wait(statuses_are(expected)));
    std::size_t losses = 0;
    // Two rounds: the second checks that the watcher still follows after it has met every kind of
    // loss once.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            c.take_away();
            expected.push_back(false);
            // No poke here: each change must be reported by itself, with nothing else changing in
            // the tree.
            ASSERT_TRUE(recorder->wait(statuses_are(expected)))
                << ::testing::PrintToString(recorder->statuses());
            c.put_back();
            expected.push_back(true);
            ASSERT_TRUE(recorder->wait(statuses_are(expected)))
                << ::testing::PrintToString(recorder->statuses());
            if (c.loses_base) ++losses;
        }
    }

    // A lost data folder is told as a watch error (not always: the folder may be back before a new watch
    // looks); while it is missing, it is tried again as at the start.
    std::size_t told = 0;
    // Any printed line that is not the lost-base message must be the missing-base message, printed
    // while base is gone and the watch is retried.
    for (const std::string& printed : recorder->printed()) {
        if (printed == root_lost_message(base)) {
            ++told;
        } else {
            EXPECT_EQ(printed, root_missing_message(base));
        }
    }
    // Five cases lose base, twice over, so losses is 10: at least one loss must be told, and never
    // more than one message per loss.
    EXPECT_GE(told, 1u);
    EXPECT_LE(told, losses);
    EXPECT_EQ(recorder->statuses(), expected);
}

// The data folder is back, with the game in it, before the watcher has started again: the new watch sees
// nothing happen, and the game is reported all the same.
TEST(WatchGameFolder, ReportsAGamePutBackWhileNoWatchWasActive) {
    TempDir dir{"watch"};
    const fs::path base = dir.path() / "base";
    Outside outside(dir.path() / "outside");
    struct Case {
        const char* what;
        std::function<void()> take_away;
    };
    const Case cases[] = {
        {"removed", [&] { fs::remove_all(base); }},
        {"renamed away", [&] { fs::rename(base, outside.fresh()); }},
    };
    // One hub serves both cases; each case starts a watcher of its own with a fresh recorder.
    auto hub = std::make_shared<FsWatchHub>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // base must be absent here for the rename to put a folder there; the previous case removes
        // it at its end.
        fs::rename(outside.installed_data_folder(), base);
        auto recorder = make_recorder();
        // Runs on the watcher's thread, which outlives this test: it holds copies only.
        auto put_back = [lost = root_lost_message(base), spare = outside.installed_data_folder(), base,
                         done = false](std::string_view printed) mutable {
            // done keeps later lost-base messages, such as the one the final remove_all causes,
            // from doing anything.
            if (done || printed != lost) return;
            done = true;
            std::error_code ec;
            // Runs before the watcher's thread goes on, so base and its game are back before the
            // new watch starts; the error_code overload keeps a failed rename from throwing on
            // that thread.
            fs::rename(spare, base, ec);
        };
        WatchOptions options = quick(recorder);
        // Only print_error gets the hook; emit still records as before.
        options.print_error = recorder->print(put_back);
        ASSERT_EQ(watch_game_folder(hub, recorder->emit(), base.string(), "r", options), Json(nullptr));
        ASSERT_TRUE(recorder->wait(statuses_are({true})));
        // A change reported after the first report means the base folder is being watched.
        const fs::path game = base / "game" / "release";
        fs::rename(game, outside.fresh());
        ASSERT_TRUE(recorder->wait(statuses_are({true, false})));
        fs::rename(outside.installed_data_folder() / "game" / "release", game);
        ASSERT_TRUE(recorder->wait(statuses_are({true, false, true})));

        // The base goes and comes back inside the restart, yet the list still gains false then
        // true: the new watch reports the game's state with no event to go on.
        c.take_away();
        ASSERT_TRUE(recorder->wait(statuses_are({true, false, true, false, true})))
            << ::testing::PrintToString(recorder->statuses());
        // Exactly one message: base was back before the watch was retried, so the missing-base
        // message never appears.
        EXPECT_EQ(recorder->printed(), std::vector<std::string>{root_lost_message(base)});
        // Watched again: the next change is heard.
        fs::remove_all(base / "game");
        ASSERT_TRUE(recorder->wait(statuses_are({true, false, true, false, true, false})));
        // Removed so the next case can rename its own data folder to base; this case's recorder is
        // not read again.
        fs::remove_all(base);
    }
}

TEST(WatchGameFolder, ReportsTheFolderAtOnce) {
    TempDir dir{"watch"};
    fs::create_directories(dir.path() / "installed" / "game" / "release");
    fs::create_directories(dir.path() / "empty");
    auto hub = std::make_shared<FsWatchHub>();
    // "R" is accepted as "r" is, and both look at game/release: present in installed, absent in
    // empty.
    for (const auto& [base, type, expected] : {std::tuple{"installed", "R", true}, {"empty", "r", false}}) {
        SCOPED_TRACE(base);
        auto recorder = make_recorder();
        ASSERT_EQ(
            watch_game_folder(hub, recorder->emit(), (dir.path() / base).string(), type, quick(recorder)),
            Json(nullptr));
        ASSERT_TRUE(recorder->wait_for_statuses(1));
        EXPECT_EQ(recorder->statuses().front(), expected);
    }
    auto recorder = make_recorder();
    // Another release type is refused: the result holds the error text instead of null.
    const auto refused =
        watch_game_folder(hub, recorder->emit(), dir.path().string(), "beta", quick(recorder));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid release type");
}

TEST(WatchGameFolder, ReportsEachChangeOfExistenceOnce) {
    TempDir dir{"watch"};
    const fs::path base = dir.path() / "base";
    fs::create_directories(base / "other");
    auto hub = std::make_shared<FsWatchHub>();
    auto recorder = make_recorder();
    ASSERT_EQ(watch_game_folder(hub, recorder->emit(), base.string(), "r", quick(recorder)), Json(nullptr));
    ASSERT_TRUE(recorder->wait_for_statuses(1));

    // Changes elsewhere, then a download-like burst of a thousand files.
    for (int i = 0; i < 50; ++i)
        std::ofstream(base / "other" / std::to_string(i)) << i;
    // Changes in other and in game/elsewhere must give no status; install then writes a thousand
    // files under game/release, and only its creation may give one.
    fs::create_directories(base / "game" / "elsewhere");
    install(base, 1000);
    // The poker keeps changes coming beside the game until the true arrives, and must not add
    // statuses of its own.
    ASSERT_TRUE(recorder->wait_for_statuses(2, poker(base)));

    fs::remove_all(base / "game" / "release");
    ASSERT_TRUE(recorder->wait_for_statuses(3, poker(base)));
    install(base, 1);
    ASSERT_TRUE(recorder->wait_for_statuses(4, poker(base)));

    // One report per change of existence, however many events the burst caused.
    EXPECT_EQ(recorder->statuses(), (std::vector<bool>{false, true, false, true}));
    // No watch message was printed, so the burst never made the watcher restart.
    EXPECT_EQ(recorder->printed(), std::vector<std::string>{});
    EXPECT_EQ(recorder->other_events(), std::vector<std::string>{});
}

TEST(WatchGameFolder, MissingBaseFolderIsRetriedUntilItAppears) {
    TempDir dir{"watch"};
    const fs::path base = dir.path() / "base";
    auto hub = std::make_shared<FsWatchHub>();
    auto recorder = make_recorder();
    ASSERT_EQ(watch_game_folder(hub, recorder->emit(), base.string(), "r", quick(recorder)), Json(nullptr));
    // Three messages show the watcher kept retrying rather than giving up after one failure.
    ASSERT_TRUE(recorder->wait([](const auto&, const auto& printed) { return printed.size() >= 3; }));

    const std::string message =
        "❌ Failed to watch base path: PathNotFound: No such file or directory (os error 2); "
        "paths: [\"" +
        base.string() + "\"]. Retrying in 2s...\n";
    // Every retry prints the same text, and nothing else is printed while base is missing.
    for (const std::string& printed : recorder->printed())
        EXPECT_EQ(printed, message);

    install(base, 3);
    ASSERT_TRUE(recorder->wait_for_statuses(2, poker(base)));
    // Exactly false then true: the missing game was reported once and its arrival once.
    EXPECT_EQ(recorder->statuses(), (std::vector<bool>{false, true}));
}

TEST(WatchGameFolder, EveryWatcherReportsEveryChangeOnce) {
    TempDir dir{"watch"};
    const fs::path base = dir.path() / "base";
    fs::create_directories(base);
    auto hub = std::make_shared<FsWatchHub>();

    // Two watchers through one listener: each change is heard twice.
    auto both = make_recorder();
    // Both watchers report to one recorder, so each status appears there twice, in pairs.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(watch_game_folder(hub, both->emit(), base.string(), "r", quick(both)), Json(nullptr));
    // Far more watchers than the per-user limit of kernel instances.
    std::vector<std::shared_ptr<Recorder>> many;
    for (int i = 0; i < 200; ++i) {
        many.push_back(make_recorder());
        ASSERT_EQ(watch_game_folder(hub, many.back()->emit(), base.string(), "r", quick(many.back())),
                  Json(nullptr));
    }

    // Every watcher has given its first status before the install, so the install is a change each
    // of them sees after starting.
    ASSERT_TRUE(both->wait_for_statuses(2));
    for (auto& recorder : many)
        ASSERT_TRUE(recorder->wait_for_statuses(1));

    install(base, 1);
    ASSERT_TRUE(both->wait_for_statuses(4, poker(base)));
    for (auto& recorder : many)
        ASSERT_TRUE(recorder->wait_for_statuses(2, poker(base)));
    fs::remove_all(base / "game");
    ASSERT_TRUE(both->wait_for_statuses(6, poker(base)));
    for (auto& recorder : many)
        ASSERT_TRUE(recorder->wait_for_statuses(3, poker(base)));

    // Each of the two watchers reported each of the three states once.
    EXPECT_EQ(both->statuses(), (std::vector<bool>{false, false, true, true, false, false}));
    for (auto& recorder : many) {
        // All 200 report every change and print no watch error, so going past the kernel limit
        // cost none of them its watch.
        EXPECT_EQ(recorder->statuses(), (std::vector<bool>{false, true, false}));
        EXPECT_EQ(recorder->printed(), std::vector<std::string>{});
    }
}

TEST(FollowGameFolder, StopsAtAWatchErrorOrWhenTheChannelCloses) {
    TempDir dir{"watch"};
    auto recorder = make_recorder();
    const Emit emit = recorder->emit();
    const auto print = recorder->print();
    // Holds the last status reported and is updated by follow_game_folder; it starts false, so the
    // existing folder's true counts as a change.
    bool last = false;

    // All three items are queued before follow_game_folder runs, so it reads them in this order
    // without waiting.
    auto [sender, receiver] = make_channel<Item>();
    sender.send(Event{EventKind::Create, dir.path().string()});
    sender.send(Error{ErrorKind::QueueOverflow, "the kernel dropped events", {}});
    sender.send(Event{EventKind::Modify, dir.path().string()});
    follow_game_folder(receiver, emit, dir.path().string(), last, print);
    EXPECT_TRUE(last);
    EXPECT_EQ(recorder->statuses(), std::vector<bool>{true});
    // The error is printed with its kind, text and empty path list, and follow_game_folder returns
    // there.
    EXPECT_EQ(recorder->printed(),
              std::vector<std::string>{"⚠️ Watch error: QueueOverflow: the kernel dropped events; paths: "
                                       "[]. Restarting watcher...\n"});
    // The Modify sent after the error is still queued: follow_game_folder read no further than the
    // error.
    EXPECT_TRUE(receiver.recv_for(std::chrono::seconds(0)));  // nothing after the error was taken

    { auto gone = std::move(sender); }
    // The only sender was moved into a block-scoped variable and destroyed, closing the channel;
    // with the queue empty, follow_game_folder returns without printing.
    follow_game_folder(receiver, emit, dir.path().string(), last, print);
    EXPECT_EQ(recorder->printed().size(), 1u);
}

TEST(WatchGameFolder, FoldersTooDeepToWatchAreLeftOut) {
    TempDir dir{"watch"};
    const fs::path base = dir.path() / "base";
    fs::create_directories(base / "old");
    // The over-long chain exists before the watch starts, so the watch must begin with it already
    // in the tree.
    FolderChain before_the_watch(base / "old");
    ASSERT_TRUE(before_the_watch.grow_beyond(PATH_MAX));
    auto hub = std::make_shared<FsWatchHub>();
    auto recorder = make_recorder();
    ASSERT_EQ(watch_game_folder(hub, recorder->emit(), base.string(), "r", quick(recorder)), Json(nullptr));
    ASSERT_TRUE(recorder->wait_for_statuses(1));

    install(base, 1);
    // On failure the first printed watch message, if any, is shown, since it would explain a
    // missing status.
    ASSERT_TRUE(recorder->wait_for_statuses(2, poker(base)))
        << (recorder->printed().empty() ? "" : recorder->printed().front());
    // A second chain grown while watched must likewise neither stop the watch nor print an error.
    fs::create_directories(base / "new");
    FolderChain while_watched(base / "new");
    ASSERT_TRUE(while_watched.grow_beyond(PATH_MAX));
    fs::remove_all(base / "game" / "release");
    ASSERT_TRUE(recorder->wait_for_statuses(3, poker(base)));

    EXPECT_EQ(recorder->statuses(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(recorder->printed(), std::vector<std::string>{});
}

// The system reads a path only up to a NUL, which would name another, existing path: such a path exists
// nowhere, and a base folder holding one is never watched.
TEST(WatchGameFolder, PathsHoldingANulNameNothing) {
    TempDir dir{"watch"};
    const std::string root = dir.path().string();
    // Two levels deep so the text before each NUL names an existing path: root + "/game/release"
    // with type "game" would be root/game/release/game.
    fs::create_directories(dir.path() / "game" / "release" / "game" / "release");
    using namespace std::string_literals;
    struct Case {
        std::string base;
        std::string type;
    };
    // Each holds a real, existing path in front of its NUL.
    const Case cases[] = {
        {root + "\0/elsewhere"s, "game"},    {root, "game\0"s},       {root, "game\0/release"s},
        {root + "/game/release\0"s, "game"}, {root + "/\0"s, "game"},
    };
    auto hub = std::make_shared<FsWatchHub>();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.base) + " + " + ::testing::PrintToString(c.type));
        // False in every case, though the path cut at the NUL exists.
        EXPECT_EQ(check_game_folder_status(c.base, c.type), Json(false));
        // Only a base holding a NUL is watched below; the watch is given "r", so a NUL in the type
        // alone is not tried there.
        if (c.base.find('\0') == std::string::npos) continue;

        auto recorder = make_recorder();
        ASSERT_EQ(watch_game_folder(hub, recorder->emit(), c.base, "r", quick(recorder)), Json(nullptr));
        // At least three messages show the base is retried as a missing one is, with its own
        // cause.
        ASSERT_TRUE(recorder->wait([](const auto&, const auto& printed) { return printed.size() >= 3; }));
        std::string shown = c.base;
        // The NUL shows in the message as the two characters \0: root + "/\0" is printed as
        // root/\0.
        shown.replace(shown.find('\0'), 1, "\\0");
        for (const std::string& printed : recorder->printed())
            EXPECT_EQ(printed,
                      "❌ Failed to watch base path: Io: file name contained an unexpected NUL byte; "
                      "paths: [\"" +
                          shown + "\"]. Retrying in 2s...\n");
        // A single false, reported at the start; the path before the NUL is never reported on.
        EXPECT_EQ(recorder->statuses(), std::vector<bool>{false});
    }
}

TEST(CheckGameFolderStatus, UsesTheReleaseTypeAsAPlainPathSegment) {
    TempDir dir{"watch"};
    fs::create_directories(dir.path() / "game" / "release");
    std::ofstream(dir.path() / "file") << "x";
    fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
    struct Case {
        std::string base;
        const char* type;
        bool exists;
    };
    const std::string base = dir.path().string();
    // Type "game" names dir/game, which exists; "r" and "release" are not turned into game/release
    // here; "GAME" differs in case; a regular file counts as existing; a dangling link does not,
    // so the link is followed; an empty type leaves base itself; a missing base gives false.
    const Case cases[] = {
        {base, "game", true},     {base, "r", false},
        {base, "release", false}, {base, "GAME", false},
        {base, "file", true},     {base, "dangling", false},
        {base, "", true},         {base + "/nope", "game", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_game_folder_status(c.base, c.type), Json(c.exists)) << c.base << " + " << c.type;
}

}  // namespace
