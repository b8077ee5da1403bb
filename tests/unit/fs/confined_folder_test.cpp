// The confined folder with openat2 and with the component walk: both must refuse every link below the
// folder with the same error, and unnamed files must appear only where and when they are named.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/fs/confined_folder.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vantorlix::platform::ConfinedFolder;
using vantorlix::platform::ConfinedFolderOptions;
using vantorlix::testing::slurp;
using vantorlix::testing::TempDir;

// Views the string's characters as bytes without copying, so the string must outlive the span.
std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each test runs twice, with openat2 resolution and with the component walk, chosen by the boolean
// parameter.
class Confined : public ::testing::TestWithParam<bool> {
  protected:
    // The folder lies two levels below the temporary root, so links and files can be placed
    // outside it but still within the root.
    ConfinedFolder folder() const { return ConfinedFolder(inside_.string(), {.use_openat2 = GetParam()}); }

    TempDir dir_{"confined-test"};
    fs::path root_ = dir_.path();
    // The fixture does not create the folder; each test either makes it or lets the confined
    // folder make it.
    fs::path inside_ = root_ / "a" / "folder";
};

TEST_P(Confined, RefusesEveryLinkBelowTheFolder) {
    fs::create_directories(inside_ / "real");
    fs::create_directories(root_ / "outside");
    // up points outside the folder, sideways to a folder inside it, and dangling to a file outside
    // that does not exist yet.
    fs::create_symlink(root_ / "outside", inside_ / "up");
    fs::create_symlink("real", inside_ / "sideways");  // even one that stays inside
    fs::create_symlink(root_ / "outside" / "new.txt", inside_ / "dangling");
    struct Case {
        const char* path;
        int flags;
    };
    const Case cases[] = {
        {"up/x.txt", O_WRONLY | O_CREAT},
        {"up/x", O_PATH | O_DIRECTORY},
        {"sideways/x.txt", O_WRONLY | O_CREAT},
        {"dangling", O_WRONLY | O_CREAT},
    };
    ConfinedFolder confined = folder();
    for (const auto& c : cases) {
        auto opened = confined.open(c.path, c.flags, 0644);
        ASSERT_FALSE(opened) << c.path;
        // Both resolution modes give ELOOP for any link, even one whose target is inside.
        EXPECT_EQ(opened.error(), ELOOP) << c.path;
    }
    for (const char* path : {"up/deeper", "up", "sideways/deeper"}) {
        auto made = confined.make_folders(path);
        ASSERT_FALSE(made) << path;
        EXPECT_EQ(made.error(), ELOOP) << path;
    }
    // Nothing was created through any link.
    EXPECT_TRUE(fs::is_empty(root_ / "outside"));
    EXPECT_TRUE(fs::is_empty(inside_ / "real"));
}

TEST_P(Confined, FollowsLinksOnTheWayToTheFolderAndCreatesItOnFirstUse) {
    fs::create_directories(root_ / "moved");
    // This link is above the folder, on the way to it, so it is followed.
    fs::create_symlink(root_ / "moved", root_ / "a");
    ConfinedFolder confined = folder();
    EXPECT_FALSE(fs::exists(root_ / "moved" / "folder")) << "nothing is made before the first use";
    ASSERT_TRUE(confined.make_folders("x/y"));
    EXPECT_TRUE(fs::is_directory(root_ / "moved" / "folder" / "x" / "y"));
    ASSERT_TRUE(confined.make_folders("x/y")) << "an existing folder is no failure";
}

TEST_P(Confined, UnnamedFilesAppearOnlyWhenNamed) {
    ::umask(022);
    ConfinedFolder confined = folder();
    // An unnamed file has no directory entry until it is published, so writing it shows nothing
    // under the root.
    auto unnamed = confined.unnamed_file(0755);
    ASSERT_TRUE(unnamed) << "the temporary folder allows unnamed files";
    ASSERT_TRUE(unnamed->write(bytes("new")));
    EXPECT_FALSE(fs::exists(root_ / "a")) << "made beside the folder, which does not exist yet";
    {
        auto dropped = confined.unnamed_file(0644);
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->write(bytes("dropped")));
    }
    // An empty path makes the folder itself, which must exist before publishing into it.
    ASSERT_TRUE(confined.make_folders(""));
    ASSERT_TRUE(confined.publish(*unnamed, "run.sh", false));
    EXPECT_EQ(slurp(inside_ / "run.sh"), "new");
    EXPECT_EQ(fs::status(inside_ / "run.sh").permissions(), static_cast<fs::perms>(0755));

    // Over an existing file: its bits kept when asked; over a link: refused, the link left as it is.
    std::ofstream(inside_ / "kept.dat") << "old";
    fs::permissions(inside_ / "kept.dat", fs::perms::owner_all);
    fs::create_symlink(root_ / "victim", inside_ / "link");
    for (const char* name : {"kept.dat", "link"}) {
        auto again = confined.unnamed_file(0644);
        ASSERT_TRUE(again && again->write(bytes("again")));
        // The third argument allows replacing an existing name: it succeeds over kept.dat and is
        // refused over link.
        EXPECT_EQ(confined.publish(*again, name, true), std::string_view(name) == "kept.dat") << name;
    }
    EXPECT_EQ(slurp(inside_ / "kept.dat"), "again");
    // Replacing kept the old file's owner_all mode, not the 0644 asked for.
    EXPECT_EQ(fs::status(inside_ / "kept.dat").permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_symlink(inside_ / "link"));
    // The link's target was never created.
    EXPECT_FALSE(fs::exists(root_ / "victim"));
    // The full listing shows that no other file, the dropped one included, is left under the root.
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(root_))
        names.insert(fs::relative(item.path(), root_).string());
    EXPECT_EQ(names, (std::set<std::string>{"a", "a/folder", "a/folder/run.sh", "a/folder/kept.dat",
                                            "a/folder/link"}));
}

TEST(ConfinedUnnamed, NoneWhenTheOptionsAllowNone) {
    TempDir dir("confined-test");
    // With unnamed files turned off, unnamed_file gives nothing even where the folder would allow
    // them.
    ConfinedFolder confined(dir.path().string(), ConfinedFolderOptions{.use_unnamed_files = false});
    EXPECT_FALSE(confined.unnamed_file(0644));
}

// Names each instance in the test output by its resolution mode.
std::string resolution_name(const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "Openat2" : "Walking";
}

INSTANTIATE_TEST_SUITE_P(Resolution, Confined, ::testing::Bool(), resolution_name);

}  // namespace
