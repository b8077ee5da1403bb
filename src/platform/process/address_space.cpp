#include "platform/process/address_space.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace vantorlix::platform::process {

namespace {

std::optional<std::uint64_t> address_space_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return limit.rlim_cur;
}

// glibc gives each thread that allocates an arena of its own, up to eight per CPU, and each reserves 64 MiB
// of address space (128 MiB while it is being aligned), almost none of it ever touched. A dozen threads so
// take more of a 768 MiB limit than the whole program uses, and the stacks of later threads, or the download
// buffer, find no room. Shared arenas cost only some waiting on their locks (each thread's small requests
// are served from a cache of its own): one arena per GiB of the limit keeps their reservations to a
// sixteenth of it.
constexpr std::uint64_t kAddressSpacePerArena = std::uint64_t{1} << 30;

}  // namespace

std::optional<std::uint64_t> address_space_used() {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> statm(std::fopen("/proc/self/statm", "re"),
                                                                std::fclose);
    unsigned long long pages = 0;
    if (!statm || std::fscanf(statm.get(), "%llu", &pages) != 1) return std::nullopt;
    const long page = ::sysconf(_SC_PAGESIZE);
    return pages * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

std::optional<std::uint64_t> address_space_left() {
    const auto limit = address_space_limit();
    if (!limit) return std::nullopt;
    const auto used = address_space_used();
    if (!used) return std::nullopt;
    return *limit > *used ? *limit - *used : 0;
}

std::uint64_t thread_stack_size() {
    pthread_attr_t attr;
    std::size_t size = 0;
    if (::pthread_getattr_default_np(&attr) == 0) {
        ::pthread_attr_getstacksize(&attr, &size);
        ::pthread_attr_destroy(&attr);
    }
    return size > 0 ? size : std::uint64_t{8} << 20;
}

void share_allocator_arenas_under_limit() {
    const auto limit = address_space_limit();
    if (!limit) return;
    const auto arenas = std::clamp<std::uint64_t>(*limit / kAddressSpacePerArena, 1, 64);
    // Only advice: where it is refused, the arenas are made as before. Called before a second thread runs.
    ::mallopt(M_ARENA_MAX, static_cast<int>(arenas));  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace vantorlix::platform::process
