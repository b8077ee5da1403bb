#include "framework/plugins/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "framework/runtime.hpp"
#include "platform/dirs/dirs.hpp"

namespace framework {

namespace {

namespace fs = std::filesystem;
using Document = nlohmann::ordered_json;

std::string errno_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Closes a descriptor on every path out.
struct Fd {
    int fd = -1;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::expected<void, std::string> write_atomically(const fs::path& target, const std::string& text) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + target.parent_path().string() + ": " + ec.message());
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    Fd file(::mkstemp(temp.data()));
    if (file.fd < 0)
        return std::unexpected("cannot create a file beside " + target.string() + ": " + errno_text(errno));
    auto fail = [&](const std::string& what) -> std::expected<void, std::string> {
        const int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(what + " " + target.string() + ": " + errno_text(code));
    };
    for (std::size_t done = 0; done < text.size();) {
        const auto wrote = ::write(file.fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return fail("cannot write");
        done += static_cast<std::size_t>(wrote);
    }
    if (::fsync(file.fd) != 0) return fail("cannot flush");
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace");
    // The rename itself lasts only once the folder's entry is on disk.
    Fd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd >= 0) ::fsync(folder.fd);
    return {};
}

std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// The file `name` names inside `folder`, or why it may not be used.
std::expected<fs::path, std::string> file_in(const fs::path& folder, const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos)
        return std::unexpected(std::string("the store name is empty"));
    const fs::path relative(name);
    if (relative.is_absolute())
        return std::unexpected("the store name \"" + name + "\" is not inside the data folder");
    const fs::path target = (folder / relative).lexically_normal();
    const fs::path rest = target.lexically_relative(folder);
    if (rest.empty() || *rest.begin() == ".." || *rest.begin() == "." || !target.has_filename())
        return std::unexpected("the store name \"" + name + "\" is not inside the data folder");
    return target;
}

class Store {
  public:
    Store(fs::path path, Document data, bool auto_save)
        : path_(std::move(path)), data_(std::move(data)), auto_save_(auto_save) {}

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

    // Writes the document as it is now; a write that an earlier snapshot would undo is skipped.
    std::expected<void, std::string> save(bool only_if_changed) {
        std::lock_guard writing(write_mutex_);
        std::string text;
        std::uint64_t revision = 0;
        {
            std::lock_guard lock(mutex_);
            if (only_if_changed && saved_ == revision_) return {};
            text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
            revision = revision_;
        }
        auto written = write_atomically(path_, text);
        if (!written) return written;
        std::lock_guard lock(mutex_);
        saved_ = revision;
        return {};
    }

  private:
    const fs::path path_;
    mutable std::mutex mutex_;
    std::mutex write_mutex_;  // one write at a time, so the file never goes back to an older state
    Document data_;
    bool auto_save_;
    std::uint64_t revision_ = 0;
    std::uint64_t saved_ = 0;
};

// Reads the file, or starts empty when it is missing or unreadable as a JSON object (moved aside then).
std::expected<Document, std::string> read_document(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int code = errno;
        std::error_code ec;
        if (!fs::exists(path, ec) && !ec) return Document::object();
        return std::unexpected("cannot read " + path.string() + ": " + errno_text(code));
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::unexpected("cannot read " + path.string());
    auto parsed = Document::parse(buffer.str(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) return parsed;

    const fs::path aside = path.string() + ".corrupt-" + utc_stamp();
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) {
        // Starting empty would overwrite the only copy at the next save.
        return std::unexpected(path.string() +
                               " is not a JSON object and cannot be moved aside: " + ec.message());
    }
    std::fprintf(stderr, "store: %s is not a JSON object; it was moved to %s and the store starts empty\n",
                 path.c_str(), aside.c_str());
    return Document::object();
}

struct Shared {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Store>> stores;
    std::uint64_t next_rid = 1;
};

class StorePlugin final : public Plugin {
  public:
    explicit StorePlugin(StoreOptions options) : options_(options) {}

    [[nodiscard]] std::string_view name() const override { return "store"; }

    std::expected<void, Error> setup(const AppHandle& app, const nlohmann::json& /*settings*/) override {
        app_ = app;
        return {};
    }

    void on_exit() override {
        std::lock_guard lock(shared_->mutex);
        for (const auto& [rid, store] : shared_->stores) {
            if (auto saved = store->save(true); !saved)
                std::fprintf(stderr, "store: unsaved changes lost: %s\n", saved.error().c_str());
        }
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
        auto path = file_in(*folder, *name);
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
        auto data = read_document(*path);
        if (!data) {
            std::move(invoke).reject(data.error());
            return;
        }
        const auto rid = shared_->next_rid++;
        shared_->stores.emplace(rid, std::make_shared<Store>(*path, std::move(*data), auto_save));
        std::move(invoke).resolve(rid);
    }

    void changed(const std::shared_ptr<Store>& store, std::pair<std::uint64_t, bool> made) {
        if (!made.second) return;
        auto debounce = options_.debounce;
        app_.spawn([](std::shared_ptr<Store> target, std::uint64_t revision,
                      std::chrono::milliseconds wait) -> asio::awaitable<void> {
            co_await sleep_for(wait);
            if (!target->is_latest(revision)) co_return;  // a later change has its own wait
            if (auto saved = target->save(true); !saved)
                std::fprintf(stderr, "store: automatic save failed: %s\n", saved.error().c_str());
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
                    std::move(invoke).reject("invalid args `value` for command `" + invoke.name() +
                                             "`: command " + invoke.name() + " missing required key value");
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
    return std::make_unique<StorePlugin>(options);
}

}  // namespace framework
