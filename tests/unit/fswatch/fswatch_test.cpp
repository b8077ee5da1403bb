#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fswatch/watcher.hpp"
#include "support/folder_chain.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorlix::platform::fswatch;
using vantorlix::testing::FolderChain;
using vantorlix::testing::TempDir;

constexpr auto kBound = std::chrono::seconds(20);

struct Watched {
    Receiver<Item> items;
    Watcher watcher;
};

// Nothing after a failed start can be checked: the exception ends the test there.
Watched watch(const std::shared_ptr<FsWatchHub>& hub, const fs::path& root) {
    auto [sender, receiver] = make_channel<Item>();
    auto watcher = Watcher::create(hub, std::move(sender));
    if (!watcher) throw std::runtime_error("no watcher: " + watcher.error().diagnostic());
    auto watching = watcher->watch_recursive(root.string());
    if (!watching) throw std::runtime_error("not watching: " + watching.error().diagnostic());
    return {std::move(receiver), std::move(*watcher)};
}

bool is_event_for(const Item& item, const fs::path& path) {
    const auto* event = std::get_if<Event>(&item);
    return event != nullptr && event->path == path.string();
}

// Takes items until one is an event for `path`, within a bound; answers the items taken before it.
std::expected<std::vector<Item>, std::string> take_until_event_for(Receiver<Item>& items,
                                                                   const fs::path& path) {
    std::vector<Item> before;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
        auto item = items.recv_for(deadline - std::chrono::steady_clock::now());
        if (!item) return std::unexpected("no event for " + path.string());
        if (is_event_for(*item, path)) return before;
        before.push_back(std::move(*item));
    }
}

void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// The process's kernel notification instances, and the watches held by each.
std::vector<int> kernel_watches_per_instance() {
    std::vector<int> counts;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) != "anon_inode:inotify") continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        int watches = 0;
        for (std::string line; std::getline(info, line);)
            if (line.starts_with("inotify wd:")) ++watches;
        counts.push_back(watches);
    }
    return counts;
}

TEST(FsWatch, FollowsFoldersCreatedMovedAndRemovedUnderTheRoot) {
    TempDir dir{"fswatch"};
    const fs::path root = dir.path() / "root";
    fs::create_directories(root);
    auto hub = std::make_shared<FsWatchHub>();
    auto watched = watch(hub, root);

    // A tree that appears faster than it can be watched is still reported...
    fs::create_directories(root / "a" / "b" / "c");
    touch(root / "a" / "b" / "c" / "early");
    ASSERT_TRUE(take_until_event_for(watched.items, root / "a" / "b" / "c" / "early"));
    // ...and watched from then on.
    touch(root / "a" / "b" / "c" / "late");
    ASSERT_TRUE(take_until_event_for(watched.items, root / "a" / "b" / "c" / "late"));

    // Removed and made again: the new folder is watched.
    fs::remove_all(root / "a");
    fs::create_directories(root / "a");
    fs::create_directories(root / "a" / "again");
    touch(root / "a" / "again" / "file");
    ASSERT_TRUE(take_until_event_for(watched.items, root / "a" / "again" / "file"));

    // Moved in: watched under its new name. Moved out: no longer reported.
    fs::create_directories(dir.path() / "outside" / "m");
    fs::rename(dir.path() / "outside" / "m", root / "m");
    touch(root / "m" / "in");
    ASSERT_TRUE(take_until_event_for(watched.items, root / "m" / "in"));
    fs::rename(root / "m", dir.path() / "outside" / "gone");
    touch(dir.path() / "outside" / "gone" / "out");
    touch(root / "sentinel");
    const auto before = take_until_event_for(watched.items, root / "sentinel");
    ASSERT_TRUE(before);
    for (const Item& item : *before) {
        const auto* event = std::get_if<Event>(&item);
        ASSERT_NE(event, nullptr) << std::get<Error>(item).diagnostic();
        EXPECT_FALSE(event->path.ends_with("/out")) << event->path;
    }
}

TEST(FsWatch, FoldersDeeperThanTheLongestPathAreLeftOut) {
    TempDir dir{"fswatch"};
    const fs::path root = dir.path() / "root";
    fs::create_directories(root / "early");
    fs::create_directories(root / "late");
    FolderChain early(root / "early");
    ASSERT_TRUE(early.grow_beyond(PATH_MAX));
    // The deepest level of `late` is the last one the system still names.
    FolderChain late(root / "late");
    ASSERT_TRUE(late.grow_beyond(PATH_MAX - 1 - 201));
    ASSERT_LT(late.deepest().size(), PATH_MAX);
    auto hub = std::make_shared<FsWatchHub>();
    auto watched = watch(hub, root);

    ASSERT_TRUE(late.touch("ready"));
    ASSERT_TRUE(take_until_event_for(watched.items, late.deepest() + "/ready"));
    // Made inside a watched folder, too deep to be watched itself: reported, then left out.
    ASSERT_TRUE(late.grow());
    touch(root / "sentinel");
    const auto before = take_until_event_for(watched.items, root / "sentinel");
    ASSERT_TRUE(before);
    bool reported = false;
    for (const Item& item : *before) {
        const auto* event = std::get_if<Event>(&item);
        ASSERT_NE(event, nullptr) << std::get<Error>(item).diagnostic();
        reported = reported || (event->kind == EventKind::Create && event->path == late.deepest());
    }
    EXPECT_TRUE(reported);
}

TEST(FsWatch, MissingRootIsAnErrorNamingKindAndPath) {
    TempDir dir{"fswatch"};
    auto hub = std::make_shared<FsWatchHub>();
    auto [sender, receiver] = make_channel<Item>();
    auto watcher = Watcher::create(hub, std::move(sender));
    ASSERT_TRUE(watcher);
    const auto watching = watcher->watch_recursive((dir.path() / "missing").string());
    ASSERT_FALSE(watching);
    EXPECT_EQ(watching.error().kind, ErrorKind::PathNotFound);
    EXPECT_EQ(watching.error().diagnostic(),
              "PathNotFound: No such file or directory (os error 2); paths: [\"" +
                  (dir.path() / "missing").string() + "\"]");
}

TEST(FsWatch, ManyWatchersShareOneInstanceAndOneWatchPerFolder) {
    TempDir dir{"fswatch"};
    const fs::path root = dir.path() / "root";
    fs::create_directories(root / "x" / "y");
    const auto instances_before = kernel_watches_per_instance().size();

    auto hub = std::make_shared<FsWatchHub>();
    std::vector<Watched> watchers;
    for (int i = 0; i < 200; ++i)
        watchers.push_back(watch(hub, root));
    const auto instances = kernel_watches_per_instance();
    ASSERT_EQ(instances.size(), instances_before + 1);
    EXPECT_EQ(instances.back(), 4);  // root, x, y, and the folder that holds root

    touch(root / "x" / "y" / "f");
    touch(root / "sentinel");
    for (auto& watched : watchers) {
        auto before = take_until_event_for(watched.items, root / "sentinel");
        ASSERT_TRUE(before) << before.error();
        int creations = 0;
        for (const Item& item : *before) {
            const auto* event = std::get_if<Event>(&item);
            if (event != nullptr && event->kind == EventKind::Create &&
                event->path == (root / "x/y/f").string())
                ++creations;
        }
        EXPECT_EQ(creations, 1);
    }

    // The last watcher to go releases the kernel watches; each watcher's channel closes with it.
    auto items = std::move(watchers.front().items);
    watchers.clear();
    const auto after = kernel_watches_per_instance();
    ASSERT_EQ(after.size(), instances_before + 1);  // the hub keeps its instance
    EXPECT_EQ(after.back(), 0);
    while (items.recv_for(std::chrono::seconds(0))) {
    }
    EXPECT_EQ(items.recv_for(std::chrono::seconds(0)).error(), RecvError::Closed);
}

TEST(FsWatch, NestedRootsHearOnlyTheirOwnTree) {
    TempDir dir{"fswatch"};
    const fs::path root = dir.path() / "root";
    fs::create_directories(root / "sub");
    auto hub = std::make_shared<FsWatchHub>();
    auto outer = watch(hub, root);
    auto inner = watch(hub, root / "sub");

    touch(root / "beside");
    touch(root / "sub" / "inside");
    const auto inner_before = take_until_event_for(inner.items, root / "sub" / "inside");
    ASSERT_TRUE(inner_before);
    for (const Item& item : *inner_before)
        EXPECT_FALSE(is_event_for(item, root / "beside"));
    EXPECT_TRUE(take_until_event_for(outer.items, root / "beside"));
    EXPECT_TRUE(take_until_event_for(outer.items, root / "sub" / "inside"));

    // The outer watcher going away leaves the shared folder watched for the inner one.
    { auto gone = std::move(outer); }
    touch(root / "sub" / "after");
    EXPECT_TRUE(take_until_event_for(inner.items, root / "sub" / "after"));
}

// A root is watched for what happens to it and to its name in the folder that holds it.
TEST(FsWatch, ARootThatGoesAwayEndsItsWatch) {
    struct Case {
        const char* what;
        bool root_is_link;
        // `real` is the folder the root names, `holder` the folder holding the root's name.
        std::function<void(const fs::path& root, const fs::path& real, const fs::path& holder,
                           const fs::path& outside)>
            take_away;
    };
    const Case cases[] = {
        {"removed", false, [](auto& root, auto&, auto&, auto&) { fs::remove_all(root); }},
        {"renamed away", false, [](auto& root, auto&, auto&, auto& outside) { fs::rename(root, outside); }},
        {"its holder renamed away", false,
         [](auto&, auto&, auto& holder, auto& outside) { fs::rename(holder, outside); }},
        {"a link, removed", true, [](auto& root, auto&, auto&, auto&) { fs::remove(root); }},
        {"a link, pointed elsewhere", true,
         [](auto& root, auto&, auto& holder, auto& outside) {
             fs::create_directories(outside);
             fs::create_directory_symlink(outside, holder / "next");
             fs::rename(holder / "next", root);
         }},
        {"a link whose folder is removed", true,
         [](auto&, auto& real, auto&, auto&) { fs::remove_all(real); }},
        {"a link whose folder is renamed away", true,
         [](auto&, auto& real, auto&, auto& outside) { fs::rename(real, outside); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir{"fswatch"};
        const fs::path holder = dir.path() / "holder";
        const fs::path root = holder / "root";
        const fs::path real = c.root_is_link ? dir.path() / "real" : root;
        fs::create_directories(holder);
        fs::create_directories(real / "x" / "y");
        if (c.root_is_link) fs::create_directory_symlink(real, root);
        auto hub = std::make_shared<FsWatchHub>();
        auto watched = watch(hub, root);

        c.take_away(root, real, holder, dir.path() / "outside");
        std::vector<Item> items;
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        for (;;) {
            auto item = watched.items.recv_for(deadline - std::chrono::steady_clock::now());
            ASSERT_TRUE(item) << "no error";
            items.push_back(std::move(*item));
            if (std::holds_alternative<Error>(items.back())) break;
        }
        const Error& error = std::get<Error>(items.back());
        EXPECT_EQ(error.diagnostic(), "PathNotFound: the watched folder was removed or moved; paths: [\"" +
                                          root.string() + "\"]");
        ASSERT_GE(items.size(), 2u);
        EXPECT_TRUE(is_event_for(items[items.size() - 2], root));
        // Nothing follows, and the watch lets its folders go: a moved tree is not heard under the old name.
        EXPECT_EQ(watched.items.recv_for(kBound).error(), RecvError::Closed);
        EXPECT_EQ(kernel_watches_per_instance().back(), 0);
        EXPECT_FALSE(
            watched.watcher.watch_recursive(dir.path().string()));  // an ended watch takes no new root
        // The same path, there again, is watched by a new watcher.
        fs::remove(root);
        fs::create_directories(root);
        auto again = watch(hub, root);
        touch(root / "back");
        EXPECT_TRUE(take_until_event_for(again.items, root / "back"));
    }
}

TEST(FsWatch, ChangesBesideTheRootNeitherEndNorReachIt) {
    TempDir dir{"fswatch"};
    const fs::path holder = dir.path();
    const fs::path root = holder / "root";
    fs::create_directories(root / "x");
    auto hub = std::make_shared<FsWatchHub>();
    auto watched = watch(hub, root);

    // Names beside the root, and the root's own name touched without giving it to anything else.
    touch(holder / "root.tmp");
    fs::create_directories(holder / "rootx" / "deep" / "tree");
    fs::rename(holder / "rootx", holder / "other");
    fs::remove_all(holder / "other");
    fs::remove(holder / "root.tmp");
    fs::permissions(root, fs::perms::group_write, fs::perm_options::add);
    fs::last_write_time(root, fs::file_time_type::clock::now());
    fs::create_directories(holder / "kept" / "a" / "b");
    touch(root / "sentinel");

    const auto before = take_until_event_for(watched.items, root / "sentinel");
    ASSERT_TRUE(before) << before.error();
    for (const Item& item : *before) {
        const auto* event = std::get_if<Event>(&item);
        ASSERT_NE(event, nullptr) << std::get<Error>(item).diagnostic();
        EXPECT_TRUE(event->path == root.string() || event->path.starts_with(root.string() + "/"))
            << event->path;
    }
    EXPECT_EQ(kernel_watches_per_instance().back(), 3);  // root, x and the holder; "kept" is not watched
    touch(root / "x" / "still");
    EXPECT_TRUE(take_until_event_for(watched.items, root / "x" / "still"));
}

}  // namespace
