#include "platform/zip/unpack.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/fs/error_text.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/unique_fd.hpp"

namespace vantorlix::platform::zip {

namespace {

// The decode buffer bounds the memory that decoded data may hold; an entry too big for it is streamed to the
// writer a few chunks ahead.
constexpr std::size_t kArenaSize = std::size_t{32} << 20;
constexpr std::size_t kLargestBuffered = kArenaSize / 4;
constexpr std::size_t kStreamChunk = std::size_t{1} << 20;
constexpr std::size_t kChunksAhead = 4;  // per streamed entry
constexpr std::size_t kWindow = 512;     // entries in flight at most
constexpr unsigned kMaxDecoders = 4;
constexpr unsigned kMaxBusyDecoders = 8;  // while other work keeps the CPUs busy (decoders_for)
constexpr std::size_t kBatch = 32;        // entries handed over at once at most
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;  // decoded bytes claimed at once, roughly
// Copying into the page cache costs about as much as decoding, so a single writer would bound the whole run.
// Files from this size up are therefore written by the decoders themselves, into unnamed files that the
// writer then links into place in archive order.
constexpr std::size_t kStagedFrom = std::size_t{256} << 10;
constexpr std::size_t kStagedAhead = 16;                       // unnamed files waiting for their turn at most
constexpr std::size_t kCompareChunk = std::size_t{256} << 10;  // installed bytes read at once to compare

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// Tasks running or waiting for a CPU right now, machine-wide, the caller included (the kernel's count in
// /proc/loadavg); none when unknown.
std::optional<unsigned> runnable_tasks() {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> loadavg(std::fopen("/proc/loadavg", "re"),
                                                                  std::fclose);
    unsigned running = 0;
    if (!loadavg || std::fscanf(loadavg.get(), "%*s %*s %*s %u/", &running) != 1) return std::nullopt;
    return running;
}

// Execute bits are what matter for a game built for this platform; setuid, setgid and sticky never come from
// an archive, and the owner keeps read and write so that an update can replace the file.
mode_t file_bits(const Entry& entry) {
    const auto mode = entry.unix_mode();
    return mode ? static_cast<mode_t>((*mode & 0777u) | 0600u) : mode_t{0666};
}

// The installed file an entry would replace: its bits when it is a regular file reached without a link, and
// it open for reading when it may hold the entry's bytes (its size, and the bits the entry would give it).
// Nothing else is ever opened for reading: a pipe, a device or a folder in its place is only looked at.
struct Installed {
    std::optional<mode_t> mode;
    UniqueFd fd;
};

Installed find_installed(const ConfinedFolder* folder, const std::string& path, const Entry& entry) {
    Installed found;
    if (folder == nullptr) return found;
    auto at = folder->open_existing(path, O_PATH);
    struct stat info {};
    if (!at || ::fstat(at->get(), &info) != 0 || !S_ISREG(info.st_mode)) return found;
    found.mode = info.st_mode & 07777;
    if (static_cast<std::uint64_t>(info.st_size) != entry.uncompressed_size) return found;
    if (entry.unix_mode() && (file_bits(entry) & ~folder->umask()) != *found.mode) return found;
    const std::string self = "/proc/self/fd/" + std::to_string(at->get());
    found.fd = UniqueFd(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    return found;
}

// Whether the file open as `fd` holds `data` at `offset`.
bool holds(int fd, std::uint64_t offset, std::span<const std::uint8_t> data,
           std::vector<std::uint8_t>& scratch) {
    if (scratch.empty()) scratch.resize(kCompareChunk);
    while (!data.empty()) {
        const std::size_t want = std::min(data.size(), scratch.size());
        const ssize_t got = ::pread(fd, scratch.data(), want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || std::memcmp(scratch.data(), data.data(), static_cast<std::size_t>(got)) != 0)
            return false;
        data = data.subspan(static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::string_view parent_of(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

// What becomes of an entry, worked out once from the directory and the placement.
struct Plan {
    enum class Kind : std::uint8_t {
        Skip,
        Folder,
        Buffered,  // decoded whole into the buffer
        Streamed,  // too big for the buffer: decoded chunk by chunk as the writer writes it
        Staged,    // written by a decoder into an unnamed file
    };
    Kind kind = Kind::Skip;
    Kind unstaged = Kind::Skip;  // Staged: what the entry is once no unnamed file can be made
    std::string path;
};

Plan plan_for(const Entry& entry, const Placement& place) {
    Plan plan;
    auto path = place(entry);
    if (!path) return plan;
    plan.path = std::move(*path);
    if (entry.is_directory()) {
        plan.kind = Plan::Kind::Folder;
        return plan;
    }
    plan.unstaged = entry.uncompressed_size > kLargestBuffered ? Plan::Kind::Streamed : Plan::Kind::Buffered;
    plan.kind = entry.uncompressed_size >= kStagedFrom ? Plan::Kind::Staged : plan.unstaged;
    return plan;
}

// The decode buffer: one mapping, asked for huge pages because memory touched for the first time is slow
// to fill with small ones, and reused round and round. It is mapped only for a run with decoders.
class Arena {
  public:
    Arena() = default;
    void map() {
        void* map = ::mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        ::madvise(map, kArenaSize, MADV_HUGEPAGE);
        ::madvise(map, kArenaSize, MADV_POPULATE_WRITE);  // in one call rather than a trap per page
        base_ = static_cast<std::uint8_t*>(map);
    }
    ~Arena() {
        if (base_ != nullptr) ::munmap(base_, kArenaSize);
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    bool usable() const { return base_ != nullptr; }
    // Space is handed out and given back in the same order, as in a ring. Positions count up for ever; the
    // place in the mapping is the position modulo the size.
    std::optional<std::uint64_t> claim(std::size_t size) {
        std::uint64_t start = head_;
        const std::uint64_t offset = start % kArenaSize;
        if (offset + size > kArenaSize) start += kArenaSize - offset;
        if (start + size - tail_ > kArenaSize) return std::nullopt;
        head_ = start + size;
        return start;
    }
    void release_until(std::uint64_t end) { tail_ = end; }
    std::span<std::uint8_t> at(std::uint64_t start, std::size_t size) const {
        return {base_ + start % kArenaSize, size};
    }

  private:
    std::uint8_t* base_ = nullptr;
    std::uint64_t head_ = 0;
    std::uint64_t tail_ = 0;
};

using Status = std::expected<void, std::string>;                  // how decoding ended
using Chunk = std::pair<std::vector<std::uint8_t>, std::size_t>;  // buffer, bytes used

// What a slot holds for its entry.
struct Failed {
    std::string error;  // the entry could not be opened
};
struct Skipped {};
struct Folder {};
struct Buffered {
    std::span<std::uint8_t> data;  // what was decoded
    Status status{};
};
struct Streamed {
    EntryReader reader;
    // Filled by a decoder when there are decoders, else unused: the writer reads itself.
    std::deque<Chunk> chunks{};
    bool end = false;
    Status status{};
};
struct Staged {
    EntryReader reader;
    OutputFile file;  // the unnamed file a decoder writes
    bool end = false;
    Status status{};
};

struct Slot {
    bool ready = false;
    std::variant<Skipped, Failed, Folder, Buffered, Streamed, Staged> content;
    std::optional<std::uint64_t> arena_end;
    // Compared with the installed copy: the bits of the installed file it would replace, and whether that
    // file holds its bytes already.
    std::optional<mode_t> installed_mode;
    bool unchanged = false;
};

using Consume = std::function<Status(std::span<const std::uint8_t>)>;

}  // namespace

unsigned decoders_for(unsigned cpus, std::optional<unsigned> runnable) {
    // One per CPU up to kMaxDecoders while CPUs are free. Every other task that is running takes a CPU from
    // them, and once fewer than kMaxDecoders are left free the decoders share CPUs with that work, a share
    // per thread; one more decoder for each such task, up to kMaxBusyDecoders, keeps the run's CPU time near
    // what a quiet machine gives it. With kMaxDecoders and no free CPU, a stored archive was once measured
    // behind a single-threaded unpacker (1.14 x); here, at a load of 17-38, kMaxDecoders gave 0.93 x and the
    // busy count 0.82 x.
    if (cpus < 2) return 0;                                          // the writer decodes alone
    const unsigned others = std::max(runnable.value_or(1), 1U) - 1;  // the caller counts itself
    const unsigned free_for_decoders = cpus > others ? cpus - others : 0;
    const unsigned short_of = free_for_decoders < kMaxDecoders ? kMaxDecoders - free_for_decoders : 0;
    return std::min({cpus, kMaxDecoders + short_of, kMaxBusyDecoders});
}

unsigned decoders_for_this_machine() {
    return decoders_for(usable_cpus(), runnable_tasks());
}

namespace detail {

class Unpacker {
  public:
    Unpacker(const Archive& archive, std::string folder, const Placement& place, const UnpackOptions& options)
        : archive_(archive),
          folder_(std::move(folder), options.folder),
          installed_(options.installed),
          count_(archive.size()),
          decoders_(options.decoders) {
        plans_.reserve(count_);
        for (std::size_t i = 0; i < count_; ++i)
            plans_.push_back(plan_for(archive.entry(i), place));
    }
    ~Unpacker() {
        for (auto& thread : threads_)
            thread.request_stop();
    }
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    std::expected<void, std::string> run(const UnpackSink& sink) {
        if (count_ == 0) return {};
        if (decoders_ > 0) arena_.map();
        if (arena_.usable()) {
            const auto wanted = static_cast<unsigned>(std::min<std::size_t>(decoders_, count_));
            threads_.reserve(wanted);
            spare_.reserve(std::size_t{wanted} * (kChunksAhead + 2));
            for (unsigned k = 0; k < wanted; ++k) {
                // Under a tight address-space limit a thread's stack may be refused: the ones made do the
                // work, and with none the writer decodes alone.
                try {
                    threads_.emplace_back([this](const std::stop_token& stop) { decode_ahead(stop); });
                } catch (const std::system_error&) {
                    break;
                }
            }
        }
        // Entries found ready together are written one after another and given back together.
        std::size_t batch_end = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            Slot& slot = slots_[i % kWindow];
            if (threads_.empty()) {
                prepare(i, slot, std::nullopt, scratch_);
            } else if (i >= batch_end) {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return slot.ready || broken_; });
                if (broken_) return std::unexpected(*broken_);
                batch_end = i + 1;
                while (batch_end < count_ && batch_end < i + kBatch && slots_[batch_end % kWindow].ready)
                    ++batch_end;
            }
            // On failure the slot stays as it is: a decoder may still be streaming into it until it is
            // stopped.
            if (auto handed = hand_over(i, slot, sink); !handed) return handed;
            if (threads_.empty()) {
                slot = Slot{};
            } else if (i + 1 == batch_end) {
                {
                    std::lock_guard lock(mutex_);
                    for (std::size_t k = done_; k <= i; ++k) {
                        Slot& done = slots_[k % kWindow];
                        if (done.arena_end) arena_.release_until(*done.arena_end);
                        if (std::holds_alternative<Staged>(done.content)) --staged_ahead_;
                        done = Slot{};
                    }
                    done_ = i + 1;
                }
                space_.notify_all();
            }
        }
        return {};
    }

    // Writes entry i (DecodedEntry::write).
    std::expected<bool, std::string> write(std::size_t i) {
        Slot& slot = slots_[i % kWindow];
        const std::string& path = plans_[i].path;
        if (std::holds_alternative<Folder>(slot.content)) {
            if (auto made = folder_.make_folders(path); !made)
                return std::unexpected(os_error_text(made.error()));
            return true;
        }
        const Entry& entry = archive_.entry(i);
        const bool recorded = entry.unix_mode().has_value();
        const mode_t bits = file_bits(entry);
        if (auto* staged = std::get_if<Staged>(&slot.content)) {
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return staged->end || broken_; });
                if (!staged->end) return std::unexpected(broken_text());
            }
            if (slot.unchanged) return false;
        }
        if (auto* buffered = std::get_if<Buffered>(&slot.content); buffered != nullptr && slot.unchanged)
            return false;
        if (const std::string_view parent = parent_of(path); !parent.empty()) {
            if (auto made = folder_.make_folders(parent); !made)
                return std::unexpected(os_error_text(made.error()));
        }
        if (auto* staged = std::get_if<Staged>(&slot.content)) {
            // A file made in place of an installed one keeps that one's bits, as writing into it would have.
            if (!recorded && slot.installed_mode) {
                if (auto set = staged->file.set_mode(*slot.installed_mode); !set)
                    return std::unexpected(set.error());
            }
            // A failed entry stays as far as it got, as if written in place.
            if (folder_.publish(staged->file, path, !recorded)) {
                if (!staged->status) return std::unexpected(std::move(staged->status.error()));
                return true;
            }
        }
        std::optional<OutputFile> file;
        bool fresh = false;
        const auto create = [&]() { return OutputFile::create(folder_, path, bits, fresh); };
        auto* streamed = std::get_if<Streamed>(&slot.content);
        if (streamed != nullptr && installed_ != nullptr) {
            // Compared chunk by chunk as it is decoded: the file is made only at the first difference, and
            // what matched up to there is copied from the installed file.
            Installed found = find_installed(installed_, path, entry);
            slot.installed_mode = found.mode;
            bool same = found.fd.valid();
            std::uint64_t offset = 0;
            const Consume compare = [&](std::span<const std::uint8_t> chunk) -> Status {
                if (same && holds(found.fd.get(), offset, chunk, scratch_)) {
                    offset += chunk.size();
                    return {};
                }
                if (!file) {
                    auto made = create();
                    if (!made) return std::unexpected(made.error());
                    file.emplace(std::move(*made));
                    if (same) {
                        if (auto copied = file->copy_from(found.fd.get(), offset); !copied) return copied;
                    }
                    same = false;
                }
                return file->write(chunk);
            };
            if (auto compared = for_each_chunk(*streamed, compare); !compared)
                return std::unexpected(std::move(compared.error()));
            if (same) return false;
            if (file) return finish(*file, slot, entry, fresh);
        }
        auto made = create();
        if (!made) return std::unexpected(made.error());
        if (streamed == nullptr || installed_ == nullptr) {
            if (auto filled = fill(slot, *made); !filled) return std::unexpected(std::move(filled.error()));
        }
        return finish(*made, slot, entry, fresh);
    }

  private:
    // Gives a file written for entry `entry` its bits and closes it: the archive's where it records them,
    // else those of the installed file it stands in for (a file written over keeps its own).
    std::expected<bool, std::string> finish(OutputFile& file, const Slot& slot, const Entry& entry,
                                            bool fresh) {
        const bool recorded = entry.unix_mode().has_value();
        if (recorded && !fresh) {
            if (auto set = file.set_mode(file_bits(entry) & ~folder_.umask()); !set)
                return std::unexpected(set.error());
        } else if (!recorded && fresh && slot.installed_mode) {
            if (auto set = file.set_mode(*slot.installed_mode); !set) return std::unexpected(set.error());
        }
        if (auto closed = file.close(); !closed) return std::unexpected(closed.error());
        return true;
    }

    // Why a decoder stopped short (under the lock).
    std::string broken_text() const { return broken_.value_or(os_error_text(ENOMEM)); }

    // Hands entry i to the sink unless it failed or is skipped.
    std::expected<void, std::string> hand_over(std::size_t i, Slot& slot, const UnpackSink& sink) {
        if (auto* failed = std::get_if<Failed>(&slot.content))
            return std::unexpected(std::move(failed->error));
        if (std::holds_alternative<Skipped>(slot.content)) return {};
        DecodedEntry decoded(*this, i, archive_.entry(i), plans_[i].path);
        if (auto taken = sink(decoded); !taken) return taken;
        if (!decoded.written_) drop(slot);
        return {};
    }

    // The data of a slot into `file`, created for it.
    std::expected<void, std::string> fill(Slot& slot, OutputFile& file) {
        if (auto* staged = std::get_if<Staged>(&slot.content)) {
            if (auto put = file.copy_from(staged->file); !put) return put;
            return std::move(staged->status);
        }
        if (auto* buffered = std::get_if<Buffered>(&slot.content)) {
            if (auto put = file.write(buffered->data); !put) return put;
            return std::move(buffered->status);
        }
        return for_each_chunk(std::get<Streamed>(slot.content),
                              [&file](std::span<const std::uint8_t> chunk) { return file.write(chunk); });
    }

    // A streamed entry's data in order, from its decoder or, without decoders, read here.
    Status for_each_chunk(Streamed& streamed, const Consume& consume) {
        if (!threads_.empty()) return take_streamed(streamed, &consume);
        if (!chunk_) chunk_.emplace(kStreamChunk);
        while (true) {
            auto got = streamed.reader.read(*chunk_);
            if (!got) return std::unexpected(std::move(got.error()));
            if (*got == 0) return {};
            if (auto put = consume(std::span(*chunk_).first(*got)); !put) return put;
        }
    }

    // Lets the decoders finish with an entry that the sink did not write, so that its slot can be reused.
    void drop(Slot& slot) {
        if (threads_.empty()) return;
        if (auto* streamed = std::get_if<Streamed>(&slot.content)) {
            [[maybe_unused]] const Status dropped = take_streamed(*streamed, nullptr);
        } else if (auto* staged = std::get_if<Staged>(&slot.content)) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return staged->end || broken_; });
        }
    }

    // Whether entry i is a file that is planned as `kind` now (under the lock): a staged entry is something
    // else once no unnamed file can be made.
    Plan::Kind kind_now(std::size_t i) const {
        const Plan& plan = plans_[i];
        return plan.kind == Plan::Kind::Staged && !staging_ ? plan.unstaged : plan.kind;
    }
    bool stages(std::size_t i) const { return kind_now(i) == Plan::Kind::Staged; }
    std::size_t buffer_size(std::size_t i) const {
        return kind_now(i) == Plan::Kind::Buffered
                   ? static_cast<std::size_t>(archive_.entry(i).uncompressed_size)
                   : 0;
    }
    // Whether entry i holds the thread that prepares it until its data has been decoded: too big for the
    // buffer, or written by that thread. Such an entry is claimed alone.
    bool streams(std::size_t i) const {
        const Plan::Kind kind = kind_now(i);
        return kind == Plan::Kind::Staged || kind == Plan::Kind::Streamed;
    }

    void decode_ahead(const std::stop_token& stop) {
        try {
            decode_claims(stop);
        } catch (const std::bad_alloc&) {
            // The writer, waiting for what this thread took on, learns of it instead.
            {
                std::lock_guard lock(mutex_);
                if (!broken_) broken_ = os_error_text(ENOMEM);
            }
            ready_.notify_all();
            space_.notify_all();
        }
    }

    void decode_claims(const std::stop_token& stop) {
        std::vector<std::uint8_t> scratch;  // installed bytes being compared
        struct Claim {
            std::size_t index = 0;
            std::optional<std::uint64_t> start;
            std::size_t size = 0;
        };
        std::array<Claim, kBatch> claims;
        while (true) {
            std::size_t claimed = 0;
            bool to_stage = false;
            {
                std::unique_lock lock(mutex_);
                std::optional<std::uint64_t> start;
                std::size_t size = 0;
                space_.wait(lock, stop, [&] {
                    if (next_ >= count_) return true;
                    if (next_ >= done_ + kWindow) return false;
                    if (stages(next_)) return staged_ahead_ < kStagedAhead;
                    size = buffer_size(next_);
                    if (size == 0) return true;
                    start = arena_.claim(size);
                    return start.has_value();
                });
                if (stop.stop_requested() || next_ >= count_) return;
                if (stages(next_)) {
                    ++staged_ahead_;
                    to_stage = true;
                }
                claims[claimed++] = {next_, start, size};
                // Small entries are taken several at a time, so that the threads meet at the lock once per
                // batch rather than once per file; a streamed entry goes alone, since it holds its thread.
                std::size_t bytes = size;
                const bool alone = streams(next_++);
                while (!alone && claimed < kBatch && next_ < count_ && next_ < done_ + kWindow &&
                       bytes < kBatchBytes && !streams(next_)) {
                    const std::size_t more = buffer_size(next_);
                    std::optional<std::uint64_t> at;
                    if (more != 0) {
                        at = arena_.claim(more);
                        if (!at) break;
                    }
                    claims[claimed++] = {next_++, at, more};
                    bytes += more;
                }
            }
            for (std::size_t k = 0; k < claimed; ++k) {
                const Claim& claim = claims[k];
                prepare(claim.index, slots_[claim.index % kWindow],
                        claim.start ? std::optional(arena_.at(*claim.start, claim.size)) : std::nullopt,
                        scratch);
            }
            if (to_stage) stage_or_not(claims[0].index);
            // Once a slot is ready the writer may finish with it and reset it; only a streamed or staged slot
            // stays this thread's to fill until its end is marked.
            Slot& last = slots_[claims[claimed - 1].index % kWindow];
            auto* streamed = std::get_if<Streamed>(&last.content);
            auto* staged = std::get_if<Staged>(&last.content);
            {
                std::lock_guard lock(mutex_);
                for (std::size_t k = 0; k < claimed; ++k) {
                    const Claim& claim = claims[k];
                    Slot& slot = slots_[claim.index % kWindow];
                    if (claim.start) slot.arena_end = *claim.start + claim.size;
                    slot.ready = true;
                }
            }
            ready_.notify_all();
            if (streamed != nullptr) stream(*streamed, stop);
            if (staged != nullptr) stage(claims[claimed - 1].index, last, *staged, stop, scratch);
        }
    }

    // Entry i, claimed as staged and so without room in the buffer, gets its unnamed file. Should none be
    // possible here (a file system without them), the entry is streamed to the writer, and so are the rest.
    void stage_or_not(std::size_t i) {
        Slot& slot = slots_[i % kWindow];
        auto* streamed = std::get_if<Streamed>(&slot.content);
        if (streamed != nullptr) {
            if (auto file = folder_.unnamed_file(file_bits(archive_.entry(i)))) {
                EntryReader reader = std::move(streamed->reader);
                slot.content.emplace<Staged>(Staged{.reader = std::move(reader), .file = std::move(*file)});
                return;
            }
        }
        std::lock_guard lock(mutex_);
        --staged_ahead_;
        if (streamed != nullptr) staging_ = false;
    }

    // A chunk buffer given back earlier, or a new one (under the lock).
    std::vector<std::uint8_t> take_spare() {
        if (spare_.empty()) return {};
        std::vector<std::uint8_t> buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
    }

    // Decodes entry i into its unnamed file; compared with the installed copy, the file is written only from
    // the first difference on (with what matched up to there copied from the installed file).
    void stage(std::size_t i, Slot& slot, Staged& staged, const std::stop_token& stop,
               std::vector<std::uint8_t>& scratch) {
        std::vector<std::uint8_t> buffer;
        {
            std::lock_guard lock(mutex_);
            buffer = take_spare();
        }
        if (buffer.empty()) buffer.resize(kStreamChunk);
        Installed found = find_installed(installed_, plans_[i].path, archive_.entry(i));
        bool same = found.fd.valid();
        std::uint64_t offset = 0;
        Status status;
        while (!stop.stop_requested()) {
            auto got = staged.reader.read(buffer);
            if (!got) {
                status = std::unexpected(std::move(got.error()));
                break;
            }
            if (*got == 0) break;
            const auto chunk = std::span(buffer).first(*got);
            if (same) {
                if (holds(found.fd.get(), offset, chunk, scratch)) {
                    offset += chunk.size();
                    continue;
                }
                same = false;
                if (auto copied = staged.file.copy_from(found.fd.get(), offset); !copied) {
                    status = std::unexpected(std::move(copied.error()));
                    break;
                }
            }
            if (auto put = staged.file.write(chunk); !put) {
                status = std::unexpected(std::move(put.error()));
                break;
            }
        }
        {
            std::lock_guard lock(mutex_);
            spare_.push_back(std::move(buffer));
            slot.installed_mode = found.mode;
            slot.unchanged = same && status.has_value() && !stop.stop_requested();
            staged.status = std::move(status);
            staged.end = true;
        }
        ready_.notify_all();
    }

    // Decodes an entry too big for the buffer a few chunks ahead of the writer.
    void stream(Streamed& streamed, const std::stop_token& stop) {
        while (true) {
            std::vector<std::uint8_t> buffer;
            {
                std::unique_lock lock(mutex_);
                space_.wait(lock, stop, [&] { return streamed.chunks.size() < kChunksAhead; });
                if (stop.stop_requested()) return;
                buffer = take_spare();
            }
            if (buffer.empty()) buffer.resize(kStreamChunk);
            auto got = streamed.reader.read(buffer);
            {
                std::lock_guard lock(mutex_);
                if (!got) {
                    streamed.status = std::unexpected(std::move(got.error()));
                    streamed.end = true;
                } else if (*got == 0) {
                    spare_.push_back(std::move(buffer));
                    streamed.end = true;
                } else {
                    streamed.chunks.emplace_back(std::move(buffer), *got);
                }
            }
            ready_.notify_all();
            if (!got || *got == 0) return;
        }
    }

    // The writer's side of stream(): chunks in order until the decoder reports the end, handed to `consume`
    // (or, without it, let go of).
    std::expected<void, std::string> take_streamed(Streamed& streamed, const Consume* consume) {
        while (true) {
            Chunk chunk;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !streamed.chunks.empty() || streamed.end || broken_; });
                if (streamed.chunks.empty() && !streamed.end) return std::unexpected(broken_text());
                if (streamed.chunks.empty()) return std::move(streamed.status);
                chunk = std::move(streamed.chunks.front());
                streamed.chunks.pop_front();
            }
            Status put;
            if (consume != nullptr) put = (*consume)(std::span(chunk.first).first(chunk.second));
            {
                std::lock_guard lock(mutex_);
                spare_.push_back(std::move(chunk.first));
            }
            space_.notify_all();
            if (!put) return put;
        }
    }

    // Opens entry i (before its placement decides anything) and, for a file that fits the buffer, decodes it.
    void prepare(std::size_t i, Slot& slot, std::optional<std::span<std::uint8_t>> buffer,
                 std::vector<std::uint8_t>& scratch) {
        auto reader = archive_.open_entry(i);
        if (!reader) {
            slot.content = Failed{std::move(reader.error())};
            return;
        }
        switch (plans_[i].kind) {
            case Plan::Kind::Skip:
                slot.content = Skipped{};
                return;
            case Plan::Kind::Folder:
                slot.content = Folder{};
                return;
            case Plan::Kind::Buffered:
            case Plan::Kind::Streamed:
            case Plan::Kind::Staged:
                break;
        }
        if (buffer || archive_.entry(i).uncompressed_size == 0) {
            auto whole = reader->read_all(buffer.value_or(std::span<std::uint8_t>()));
            const auto data = buffer.value_or(std::span<std::uint8_t>()).first(whole.size);
            if (installed_ != nullptr && whole.status) {
                Installed found = find_installed(installed_, plans_[i].path, archive_.entry(i));
                slot.installed_mode = found.mode;
                slot.unchanged = found.fd.valid() && holds(found.fd.get(), 0, data, scratch);
            }
            slot.content = Buffered{data, std::move(whole.status)};
        } else {
            slot.content.emplace<Streamed>(Streamed{.reader = std::move(*reader)});
        }
    }

    const Archive& archive_;
    ConfinedFolder folder_;
    const ConfinedFolder* installed_;
    const std::size_t count_;
    const unsigned decoders_;
    std::vector<Plan> plans_;                         // one per entry, fixed before any thread starts
    std::optional<std::vector<std::uint8_t>> chunk_;  // the writer's own, without decoders
    std::vector<std::uint8_t> scratch_;               // the writer's own, for comparing

    std::mutex mutex_;
    std::condition_variable ready_;      // a slot became ready
    std::condition_variable_any space_;  // the writer freed a slot and buffer space
    Arena arena_;
    std::array<Slot, kWindow> slots_;
    std::vector<std::vector<std::uint8_t>> spare_;  // chunk buffers, kept so that their memory is reused
    bool staging_ = true;                           // whether unnamed files can be made
    std::size_t staged_ahead_ = 0;                  // staged entries the writer has not finished with
    std::size_t next_ = 0;                          // next entry to prepare
    std::size_t done_ = 0;                          // entries the writer has finished with
    std::optional<std::string> broken_;             // a decoder ran out of memory
    // Last, so that the decoders are stopped and joined before anything they use goes away.
    std::vector<std::jthread> threads_;
};

}  // namespace detail

std::expected<bool, std::string> DecodedEntry::write() {
    if (written_) return false;
    written_ = true;
    return unpacker_.write(index_);
}

std::expected<void, std::string> unpack(const Archive& archive, std::string folder, const Placement& place,
                                        const UnpackSink& sink, const UnpackOptions& options) {
    try {
        detail::Unpacker unpacker(archive, std::move(folder), place, options);
        return unpacker.run(sink);
    } catch (const std::bad_alloc&) {
        return std::unexpected(os_error_text(ENOMEM));
    }
}

}  // namespace vantorlix::platform::zip
