#include "framework/plugins/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/runtime.hpp"
#include "platform/dirs/dirs.hpp"
#include "platform/fs/error_text.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/unique_fd.hpp"

namespace framework {

namespace {

namespace fs = std::filesystem;
using Document = nlohmann::ordered_json;

using vantorlix::platform::os_error_text;
using vantorlix::platform::UniqueFd;

using Step = vantorlix::platform::ReplaceError::Step;

// How a failed save names the step that failed, before the file's path.
std::string_view failed_step(Step step) {
    switch (step) {
        case Step::Create:
            return "cannot create a file beside";
        case Step::Write:
            return "cannot write";
        case Step::Flush:
            return "cannot flush";
        case Step::Rename:
        case Step::FlushFolder:
            break;
    }
    return "cannot replace";
}

// Writes the document's file through the platform's atomic writer, owner-only, making its folder first.
std::expected<void, std::string> write_atomically(const fs::path& target, const std::string& text) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + target.parent_path().string() + ": " + ec.message());
    auto replaced = vantorlix::platform::replace_file(target.string(), text, 0600);
    // The file holds the new document once it is renamed; a folder that cannot be flushed after that leaves
    // only the rename's lasting a power cut in doubt, which the store does not count as a failed save.
    if (replaced || replaced.error().step == Step::FlushFolder) return {};
    return std::unexpected(std::string(failed_step(replaced.error().step)) + " " + target.string() + ": " +
                           os_error_text(replaced.error().code));
}

// Whether the file at `target` (never through a link) holds exactly `text`. Start-up saves a document it has
// only just read; rewriting the same bytes would cost two flushes to disk for nothing.
bool holds_exactly(const fs::path& target, const std::string& text) {
    const UniqueFd file(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) != text.size()) {
        return false;
    }
    const auto held = vantorlix::platform::read_all(file.get());  // to the end: a file may grow meanwhile
    return held && *held == text;
}

std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Whether `path` is `folder` or lies inside it (both lexically normal).
bool within(const fs::path& path, const fs::path& folder) {
    const fs::path rest = path.lexically_relative(folder);
    return !rest.empty() && *rest.begin() != "..";
}

// Whether `path` names a file strictly inside `folder`.
bool strictly_inside(const fs::path& path, const fs::path& folder) {
    const fs::path rest = path.lexically_relative(folder);
    return !rest.empty() && *rest.begin() != ".." && *rest.begin() != "." && path.has_filename();
}

// The file `name` names inside `folder`, with its links resolved, or why it may not be used.
std::expected<fs::path, std::string> file_in(const fs::path& folder, const std::string& name,
                                             const std::vector<ReservedFolder>& reserved) {
    if (name.empty() || name.find('\0') != std::string::npos)
        return std::unexpected(std::string("the store name is empty"));
    const std::string quoted = "the store name \"" + name + "\"";
    const fs::path relative(name);
    const fs::path target = (folder / relative).lexically_normal();
    if (relative.is_absolute() || !strictly_inside(target, folder))
        return std::unexpected(quoted + " is not inside the data folder");

    // The same tests again once the links on the way are followed, so that none leads out of the folder or
    // into a reserved one; the resolved form also makes two spellings of one file one document.
    std::error_code ec;
    const fs::path real_folder = fs::weakly_canonical(folder, ec);
    fs::path real = ec ? fs::path() : fs::weakly_canonical(target, ec);
    if (ec) return std::unexpected("cannot resolve " + quoted + ": " + ec.message());
    for (const auto& r : reserved) {
        // A reserved folder that does not resolve (a link in a loop) holds nothing that could be reached.
        const fs::path real_reserved = fs::weakly_canonical(folder / r.folder, ec);
        if (within(target, (folder / r.folder).lexically_normal()) || (!ec && within(real, real_reserved)))
            return std::unexpected(quoted + " leads into " + r.description);
    }
    if (!strictly_inside(real, real_folder))
        return std::unexpected(quoted + " is not inside the data folder");
    return real;
}

// Moves an unusable file out of the way, so that a write does not replace the only copy; where it went.
std::expected<fs::path, std::error_code> move_aside(const fs::path& path) {
    fs::path aside = path.string() + ".corrupt-" + utc_stamp();
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) return std::unexpected(ec);
    return aside;
}

// What loading found where the file should be.
struct Found {
    Document data = Document::object();
    std::string trouble;     // why the file there cannot be used, "" when it was read or is missing
    bool move_aside = true;  // whether it is a file of its own that may be moved aside (a folder never is)
};

// How a document stands to its file when it is opened.
struct Standing {
    bool unkept = false;       // it starts in memory alone, the file being unusable (said already)
    bool aside_first = false;  // the unusable file is still there and is moved aside before a write
};

class Store {
  public:
    Store(fs::path path, Document data, bool auto_save, Standing standing = {})
        : path_(std::move(path)),
          data_(std::move(data)),
          auto_save_(auto_save),
          aside_first_(standing.aside_first),
          reported_(standing.unkept) {}

    const fs::path& path() const { return path_; }

    template <class F>
    auto read(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(data_);
    }
    // Applies a change; the revision it made, for the debounced save.
    template <class F>
    std::pair<std::uint64_t, bool> change(F&& f) {
        std::lock_guard lock(mutex_);
        f(data_);
        return {++revision_, auto_save_};
    }
    void set_auto_save(bool on) {
        std::lock_guard lock(mutex_);
        auto_save_ = on;
    }
    bool is_latest(std::uint64_t revision) const {
        std::lock_guard lock(mutex_);
        return revision == revision_;
    }

    // Writes the document as it is now; a write that an earlier snapshot would undo is skipped. A failure
    // leaves the file as it was and the document as it is: it is said on standard error once, and not again
    // until a save has succeeded, however many saves fail meanwhile.
    std::expected<void, std::string> save(bool only_if_changed, bool at_exit = false) {
        std::lock_guard writing(write_mutex_);
        std::string text;
        std::uint64_t revision = 0;
        {
            std::lock_guard lock(mutex_);
            if (only_if_changed && saved_ == revision_) return {};
            text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
            revision = revision_;
        }
        auto written = write(text);
        if (!written) {
            if (!reported_) {
                std::fprintf(stderr, "store: %s; %s\n", written.error().c_str(),
                             at_exit ? "its unsaved changes are lost"
                                     : "its values are kept in memory until a save succeeds");
            }
            reported_ = true;
            return written;
        }
        reported_ = false;
        std::lock_guard lock(mutex_);
        saved_ = revision;
        return {};
    }
    // Saves what changed since the last save, for callers that have no one to answer.
    void save_changes(bool at_exit = false) { std::ignore = save(true, at_exit); }

  private:
    std::expected<void, std::string> write(const std::string& text) {
        if (aside_first_) {
            auto aside = move_aside(path_);
            // A file that someone removed meanwhile needs no moving.
            if (!aside && aside.error() != std::errc::no_such_file_or_directory)
                return std::unexpected("cannot move " + path_.string() +
                                       " aside: " + aside.error().message());
            aside_first_ = false;
            if (aside)
                std::fprintf(stderr, "store: %s was moved to %s before it was written\n", path_.c_str(),
                             aside->c_str());
        } else if (holds_exactly(path_, text)) {
            return {};
        }
        return write_atomically(path_, text);
    }

    const fs::path path_;
    mutable std::mutex mutex_;
    std::mutex write_mutex_;  // one write at a time, so the file never goes back to an older state
    Document data_;
    bool auto_save_;
    std::uint64_t revision_ = 0;
    std::uint64_t saved_ = 0;
    bool aside_first_;  // under write_mutex_, like reported_
    bool reported_;
};

// Reads JSON text as far as its nesting stays within a limit, to refuse a too deep document before the
// parser builds it. Everything else is the parser's: what it refuses, the handler takes as it does.
class NestingLimit final : public nlohmann::json_sax<Document> {
  public:
    explicit NestingLimit(std::size_t limit) : limit_(limit) {}

    // Whether `text` goes deeper than the limit before it ends or stops being JSON.
    static bool exceeded(const std::string& text, std::size_t limit) {
        NestingLimit handler(limit);
        Document::sax_parse(text, &handler);
        return handler.exceeded_;
    }

    bool null() override { return true; }
    bool boolean(bool /*value*/) override { return true; }
    bool number_integer(number_integer_t /*value*/) override { return true; }
    bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return true; }
    bool string(string_t& /*value*/) override { return true; }
    bool binary(binary_t& /*value*/) override { return true; }
    bool start_object(std::size_t /*elements*/) override { return enter(); }
    bool key(string_t& /*name*/) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t /*elements*/) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& /*error*/) override {
        return false;
    }

  private:
    bool enter() {
        if (++depth_ > limit_) exceeded_ = true;
        return !exceeded_;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t limit_;
    std::size_t depth_ = 0;
    bool exceeded_ = false;
};

// Whether a value holds arrays or objects more than `limit` levels deep, without recursing into it.
bool nested_deeper_than(const nlohmann::json& value, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [item, above] = pending.back();
        pending.pop_back();
        if (!item->is_structured()) continue;
        if (above + 1 > limit) return true;
        for (const auto& child : *item)
            pending.emplace_back(&child, above + 1);
    }
    return false;
}

// Reads the file; a missing one is an empty document, and so is an unusable one, with the trouble told. The
// file itself is never followed when it is a symbolic link: its name was resolved inside the data folder, and
// a link that appears there since would lead anywhere. Nor does the opening wait for a writer of a pipe.
Found read_document(const fs::path& path) {
    auto read = vantorlix::platform::read_regular_file(path.string(), kMaxStoreFile,
                                                       vantorlix::platform::LastLink::Refuse);
    if (!read) {
        switch (read.error()) {
            case ENOENT:
                return {};
            case EISDIR:
                return Found{.trouble = "is a folder", .move_aside = false};
            case EINVAL:
                return Found{.trouble = "is not a regular file"};
            default:
                return Found{.trouble = "cannot be read: " + os_error_text(read.error())};
        }
    }
    const std::string& text = read->bytes;
    // The document's own object is one level above its values.
    if (NestingLimit::exceeded(text, kMaxStoreDepth + 1))
        return {.trouble = "holds a value nested deeper than " + std::to_string(kMaxStoreDepth) + " levels"};
    auto parsed = Document::parse(text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) return {.data = std::move(parsed), .trouble = {}};
    return {.trouble = "is not a JSON object"};
}

// Opens the document of `path`. An unusable file is moved aside and the document starts empty; where it
// cannot be moved (a read-only folder, a folder in its place), the document starts empty in memory alone and
// the file stays until a save can replace it.
std::shared_ptr<Store> open_store(const fs::path& path, bool auto_save) {
    Found found = read_document(path);
    if (found.trouble.empty()) return std::make_shared<Store>(path, std::move(found.data), auto_save);
    if (found.move_aside) {
        auto aside = move_aside(path);
        if (aside) {
            std::fprintf(stderr, "store: %s %s; it was moved to %s and the store starts empty\n",
                         path.c_str(), found.trouble.c_str(), aside->c_str());
            return std::make_shared<Store>(path, std::move(found.data), auto_save);
        }
        found.trouble += " and cannot be moved aside: " + aside.error().message();
    }
    std::fprintf(
        stderr, "store: %s %s; the store starts empty and keeps its values in memory until a save succeeds\n",
        path.c_str(), found.trouble.c_str());
    return std::make_shared<Store>(path, std::move(found.data), auto_save,
                                   Standing{.unkept = true, .aside_first = found.move_aside});
}

// Removes the temporary files that saves of `path` killed before their rename left beside it.
void remove_interrupted_saves(const fs::path& path) {
    for (const auto& kept : vantorlix::platform::remove_stale_temporaries(path.string()))
        std::fprintf(stderr, "store: cannot remove %s: %s\n", kept.path.c_str(),
                     os_error_text(kept.code).c_str());
}

struct Shared {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Store>> stores;
    std::uint64_t next_rid = 1;
};

class StorePlugin final : public Plugin {
  public:
    explicit StorePlugin(StoreOptions options) : options_(std::move(options)) {}

    [[nodiscard]] std::string_view name() const override { return "store"; }

    std::expected<void, Error> setup(const AppHandle& app, const nlohmann::json& /*settings*/) override {
        app_ = app;
        return {};
    }

    void on_exit() override {
        std::lock_guard lock(shared_->mutex);
        for (const auto& [rid, store] : shared_->stores)
            store->save_changes(true);
    }

    bool handle(std::string_view command, Invoke& invoke) override {
        if (command == "load") {
            load(invoke);
            return true;
        }
        static constexpr std::string_view kOthers[] = {"get",    "set",   "keys",  "length", "entries",
                                                       "delete", "clear", "reset", "save"};
        if (std::ranges::find(kOthers, command) == std::end(kOthers)) return false;
        auto rid = read_u64(invoke, "rid");
        if (!rid) {
            std::move(invoke).reject(rid.error());
            return true;
        }
        std::shared_ptr<Store> store;
        {
            std::lock_guard lock(shared_->mutex);
            if (auto found = shared_->stores.find(*rid); found != shared_->stores.end())
                store = found->second;
        }
        if (!store) {
            std::move(invoke).reject("store not found: " + std::to_string(*rid));
            return true;
        }
        operate(command, *store, store, invoke);
        return true;
    }

  private:
    void load(Invoke& invoke) {
        auto name = read_string(invoke, "path");
        if (!name) {
            std::move(invoke).reject(name.error());
            return;
        }
        bool auto_save = true;
        if (const auto* args = std::get_if<nlohmann::json>(&invoke.args());
            args != nullptr && args->is_object() && args->contains("autoSave")) {
            auto flag = read_bool(invoke, "autoSave");
            if (!flag) {
                std::move(invoke).reject(flag.error());
                return;
            }
            auto_save = *flag;
        }
        auto folder = vantorlix::platform::dirs::app_data_dir(app_.identifier());
        if (!folder) {
            std::move(invoke).reject(folder.error());
            return;
        }
        auto path = file_in(*folder, *name, options_.reserved);
        if (!path) {
            std::move(invoke).reject(path.error());
            return;
        }
        std::lock_guard lock(shared_->mutex);
        for (const auto& [rid, store] : shared_->stores) {
            if (store->path() == *path) {
                store->set_auto_save(auto_save);
                std::move(invoke).resolve(rid);
                return;
            }
        }
        remove_interrupted_saves(*path);
        const auto rid = shared_->next_rid++;
        shared_->stores.emplace(rid, open_store(*path, auto_save));
        std::move(invoke).resolve(rid);
    }

    void changed(const std::shared_ptr<Store>& store, std::pair<std::uint64_t, bool> made) {
        if (!made.second) return;
        auto debounce = options_.debounce;
        app_.spawn([](std::shared_ptr<Store> target, std::uint64_t revision,
                      std::chrono::milliseconds wait) -> asio::awaitable<void> {
            co_await sleep_for(wait);
            if (!target->is_latest(revision)) co_return;  // a later change has its own wait
            target->save_changes();
        }(store, made.first, debounce));
    }

    void operate(std::string_view command, Store& store, const std::shared_ptr<Store>& owner,
                 Invoke& invoke) {
        const auto answer = [&](nlohmann::json value) { std::move(invoke).resolve(std::move(value)); };
        if (command == "keys") {
            answer(store.read([](const Document& d) {
                nlohmann::json keys = nlohmann::json::array();
                for (const auto& item : d.items())
                    keys.push_back(item.key());
                return keys;
            }));
        } else if (command == "length") {
            answer(store.read([](const Document& d) { return d.size(); }));
        } else if (command == "entries") {
            answer(store.read([](const Document& d) {
                nlohmann::json entries = nlohmann::json::array();
                for (const auto& item : d.items())
                    entries.push_back({item.key(), nlohmann::json(item.value())});
                return entries;
            }));
        } else if (command == "save") {
            app_.spawn([](std::shared_ptr<Store> target, Invoke call) -> asio::awaitable<void> {
                auto saved = target->save(false);
                if (saved) {
                    std::move(call).resolve(nullptr);
                } else {
                    std::move(call).reject(saved.error());
                }
                co_return;
            }(owner, std::move(invoke)));
        } else if (command == "clear" || command == "reset") {
            // No defaults are configured, so a reset leaves the document empty as well.
            changed(owner, store.change([](Document& d) { d = Document::object(); }));
            answer(nullptr);
        } else {
            auto key = read_string(invoke, "key");
            if (!key) {
                std::move(invoke).reject(key.error());
                return;
            }
            if (command == "get") {
                answer(store.read([&](const Document& d) {
                    auto found = d.find(*key);
                    if (found == d.end()) return nlohmann::json{{"exists", false}, {"value", nullptr}};
                    return nlohmann::json{{"exists", true}, {"value", nlohmann::json(*found)}};
                }));
            } else if (command == "delete") {
                bool existed = false;
                changed(owner, store.change([&](Document& d) { existed = d.erase(*key) > 0; }));
                answer(existed);
            } else {  // set
                const auto& args = std::get<nlohmann::json>(invoke.args());
                auto value = args.find("value");
                if (value == args.end()) {
                    auto refused = "invalid args `value` for command `" + invoke.name() + "`: command " +
                                   invoke.name() + " missing required key value";
                    std::move(invoke).reject(std::move(refused));
                    return;
                }
                if (nested_deeper_than(*value, kMaxStoreDepth)) {
                    std::move(invoke).reject("the value for the key \"" + *key + "\" is nested deeper than " +
                                             std::to_string(kMaxStoreDepth) + " levels");
                    return;
                }
                Document copy = Document::parse(value->dump());
                changed(owner, store.change([&](Document& d) { d[*key] = std::move(copy); }));
                answer(nullptr);
            }
        }
    }

    StoreOptions options_;
    AppHandle app_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin(StoreOptions options) {
    return std::make_unique<StorePlugin>(std::move(options));
}

}  // namespace framework
