// The unpacking engine under a tight address-space limit (as `ulimit -v` sets it), in a child process of its
// own: decoder threads that cannot be made are done without, and memory that runs out ends the run with the
// system's text for it. Neither may end the process.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/zip/zip_builder.hpp"
#include "platform/fs/error_text.hpp"
#include "platform/process/address_space.hpp"
#include "platform/zip/unpack.hpp"
#include "platform/zip/zip_reader.hpp"
#include "support/files.hpp"
#include "support/sanitizers.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace zip = vantorlix::platform::zip;
using vantorlix::testing::build_zip;
using vantorlix::testing::Bytes;
using vantorlix::testing::slurp;
using vantorlix::testing::TempDir;
using vantorlix::testing::ZipEntry;

// Takes every block of free memory there is, then gives back every other one of the last few: small
// allocations still succeed, none of a megabyte does.
// `blocks` has room reserved for the blocks already, so that keeping them takes nothing.
void take_nearly_all_memory(std::vector<void*>& blocks) {
    while (blocks.size() < blocks.capacity()) {
        void* block =
            std::malloc(std::size_t{64} << 10);  // NOLINT(cppcoreguidelines-no-malloc): raw on purpose
        if (block == nullptr) break;
        blocks.push_back(block);
    }
    for (std::size_t i = blocks.size() > 32 ? blocks.size() - 32 : 0; i < blocks.size(); i += 2)
        std::free(blocks[i]);  // NOLINT(cppcoreguidelines-no-malloc)
}

// What a child that unpacks `bytes` into `folder` with four decoders, its address space limited to what it
// uses already and `headroom` more (and with `starved`, hardly any of it free), reports: "ok", or the run's
// error.
std::string unpack_in_a_child(const Bytes& bytes, const fs::path& folder, std::size_t headroom,
                              bool starved = false) {
    const fs::path report = folder.parent_path() / "report.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string outcome;
        // The child never returns into the test runner: whatever happens, it ends here.
        try {
            auto archive = zip::Archive::open(bytes);
            const zip::Placement place = [](const zip::Entry& entry) -> std::optional<std::string> {
                return entry.name;
            };
            const zip::UnpackSink sink = [](zip::DecodedEntry& entry) -> std::expected<void, std::string> {
                auto written = entry.write();
                if (!written) return std::unexpected(written.error());
                return {};
            };
            std::vector<void*> blocks;
            blocks.reserve(std::size_t{1} << 16);
            const rlim_t room = vantorlix::platform::process::address_space_used().value_or(0) + headroom;
            const rlimit limit{room, room};
            if (!archive || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
            if (starved) take_nearly_all_memory(blocks);
            auto result = zip::unpack(*archive, folder.string(), place, sink, {.decoders = 4});
            outcome = result ? "ok" : result.error();
        } catch (...) {
            ::_exit(4);
        }
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &none);
        std::ofstream(report) << outcome;
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exited");
    return slurp(report);
}

TEST(UnpackLimits, DecodersThatCannotBeMadeAreDoneWithout) {
    // Room for the decode buffer (32 MiB) but hardly for a thread's stack.
    TempDir dir("unpack-limits");
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back(ZipEntry::file("f" + std::to_string(i), std::string(5000 + i, 'a' + i % 26), 8));
    entries.push_back(ZipEntry::file("big", std::string(std::size_t{2} << 20, 'B'), 8));
    const Bytes bytes = build_zip(entries);
    const fs::path folder = dir.path() / "game";
    ASSERT_EQ(unpack_in_a_child(bytes, folder, std::size_t{40} << 20), "ok");
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(slurp(folder / ("f" + std::to_string(i))), std::string(5000 + i, 'a' + i % 26)) << i;
    EXPECT_EQ(fs::file_size(folder / "big"), std::size_t{2} << 20);
}

TEST(UnpackLimits, MemoryThatRunsOutEndsTheRunWithItsText) {
    // A sanitizer's allocator ends the process when the system refuses it memory, instead of failing the
    // allocation: there is nothing of the engine to see.
    if (vantorlix::testing::kSanitized)
        GTEST_SKIP() << "the sanitizers' allocators abort when memory runs out";
    TempDir dir("unpack-limits");
    const Bytes bytes = build_zip({ZipEntry::file("big", std::string(std::size_t{9} << 20, 'B'), 8)});
    EXPECT_EQ(unpack_in_a_child(bytes, dir.path() / "game", 0, true),
              vantorlix::platform::os_error_text(ENOMEM));
}

}  // namespace
