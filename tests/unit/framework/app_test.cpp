/*
 * Drives a framework application through a page driver. Plugins registered on a Builder are set up
 * once per name. Commands posted as JSON messages go either to plugins or to the application's
 * invoke handler. Replies and events come back to the page as items grouped into batches. The
 * checks cover foreign origins and malformed messages, the event plugin's listen and unlisten, the
 * order of emits from one handler turn or from many threads, and a handle that outlives its
 * application. The Runtime's workers and timers are covered too, as are the protocol helpers for
 * the init script, page URLs and base64.
 */
#include "framework/app.hpp"

#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/protocol.hpp"
#include "framework/runtime.hpp"
#include "integration/page_driver.hpp"

namespace {

using nlohmann::json;
using vantorlix::testing::PageDriver;

// Records the order of set-ups and answers "plugin:NAME|who" with its tag.
class TaggedPlugin final : public framework::Plugin {
  public:
    // The setups vector is borrowed, not owned: it must outlive the plugin, and each setup call
    // appends to it, so it records the order in which plugins were set up.
    TaggedPlugin(std::string name, std::string tag, std::vector<std::string>* setups)
        : name_(std::move(name)), tag_(std::move(tag)), setups_(setups) {}
    [[nodiscard]] std::string_view name() const override { return name_; }
    std::expected<void, framework::Error> setup(const framework::AppHandle& /*app*/,
                                                const nlohmann::json& settings) override {
        // Records the bare tag when the settings are null, otherwise the tag, an equals sign and
        // the settings' JSON dump, e.g. shell={"open":"x"}.
        setups_->push_back(tag_ + (settings.is_null() ? "" : "=" + settings.dump()));
        return {};
    }
    bool handle(std::string_view command, framework::Invoke& invoke) override {
        // Only who is served; returning false tells the caller that this command is not this
        // plugin's.
        if (command != "who") return false;
        std::move(invoke).resolve(tag_);
        return true;
    }

  private:
    std::string name_, tag_;
    std::vector<std::string>* setups_;
};

// The second store registration takes the first one's slot: the setups show store-2 between opener
// and shell, and store-1 is never set up.
TEST(Builder, KeepsOnePluginPerNameInRegistrationOrder) {
    std::vector<std::string> setups;
    framework::Builder builder;
    builder.plugin(std::make_unique<TaggedPlugin>("opener", "opener", &setups))
        .plugin(std::make_unique<TaggedPlugin>("store", "store-1", &setups))
        .plugin(std::make_unique<TaggedPlugin>("shell", "shell", &setups))
        .plugin(std::make_unique<TaggedPlugin>("store", "store-2", &setups));
    auto context = vantorlix::testing::main_window_context();
    // Only the shell plugin gets settings; the others receive null settings and record their bare
    // tag.
    context.config.plugins = json{{"shell", {{"open", "x"}}}};
    // Plugin commands must be granted by name before the page may call them; ungranted ones are
    // answered as not allowed in the routing test below.
    vantorlix::testing::grant(context, {"plugin:store|who", "plugin:shell|who"});
    // Building the driver starts the application, and every plugin's setup has run by the time the
    // first expectation reads setups.
    PageDriver page(std::move(builder), std::move(context));

    EXPECT_EQ(setups, (std::vector<std::string>{"opener", "store-2", "shell={\"open\":\"x\"}"}));
    EXPECT_EQ(page.call("plugin:store|who"), (json{{"ok", "store-2"}}));
    EXPECT_EQ(page.call("plugin:shell|who"), (json{{"ok", "shell"}}));
}

TEST(Routing, UnservedNamesAreRefusedNamingTheCommand) {
    framework::Builder builder;
    std::vector<std::string> seen;
    builder.invoke_handler([&seen](framework::Invoke& invoke) {
        seen.push_back(invoke.name());
        if (invoke.name() != "mine") return false;
        std::move(invoke).resolve(true);
        return true;
    });
    PageDriver page(std::move(builder));

    struct Case {
        std::string cmd;
        json answer;
    };
    // Plain names reach the invoke handler, and one it declines is answered "Command NAME not
    // found"; the empty name therefore gives two spaces. Names with the plugin: prefix and no
    // grant are refused as not allowed, whether the plugin is unknown, its command is unknown or
    // no command part follows.
    const Case cases[] = {
        {"mine", {{"ok", true}}},
        {"theirs", {{"err", "Command theirs not found"}}},
        {"", {{"err", "Command  not found"}}},
        {"plugin:nowhere|open", {{"err", "Command plugin:nowhere|open not allowed"}}},
        {"plugin:event|no_such_command", {{"err", "Command plugin:event|no_such_command not allowed"}}},
        {"plugin:event", {{"err", "Command plugin:event not allowed"}}},
    };
    // Each call passes an empty object as args, so only the command name decides the answer.
    for (const auto& c : cases)
        EXPECT_EQ(page.call(c.cmd, json::object()), c.answer) << c.cmd;
    // Names with the plugin prefix never reach the application's handler.
    EXPECT_EQ(seen, (std::vector<std::string>{"mine", "theirs", ""}));
}

TEST(Routing, OnlyPagesOfTheApplicationsOriginAreAnswered) {
    framework::Builder builder;
    builder.invoke_handler([](framework::Invoke& invoke) {
        std::move(invoke).resolve(invoke.name());
        return true;
    });
    PageDriver page(std::move(builder));
    // These origins differ from the application's own in scheme or host, or are empty. The handler
    // would answer any of them, so a reply to one would show it got through.
    const char* foreign[] = {"https://example.com/", "http://localhost/",
                             "vantorlix://localhost.example.com/", "vantorlix://evil/", ""};
    // Reply numbers rise with each foreign message, so the accepted message carries 6, a number
    // none of the dropped ones used.
    std::uint64_t reply = 1;
    for (const char* origin : foreign) {
        page.app().post(json{{"cmd", "a"}, {"args", json::object()}, {"reply", reply++}}.dump(), origin);
    }
    // Posted last from the application's own origin; a path after the host does not stop it being
    // accepted.
    page.app().post(json{{"cmd", "mine"}, {"args", json::object()}, {"reply", reply}}.dump(),
                    "vantorlix://localhost/index.html");
    // Waiting for this reply means the loop has handled everything posted before it.
    EXPECT_EQ(page.reply(reply).value("ok", ""), "mine");
    // Every message was handled in order on the loop, so the foreign ones were dropped, not delayed.
    EXPECT_EQ(page.items().size(), 1U);
}

TEST(Routing, MalformedMessagesAnswerWhenTheyCarryAReplyNumber) {
    PageDriver page{framework::Builder()};
    // An error reply needs a readable reply number. Plain text carries none and gets no answer. A
    // non-string cmd gets the generic error. An invalid base64 bytes field adds the decoder's
    // cause.
    page.app().post("not json");
    page.app().post(R"({"cmd": 5, "reply": 1})");
    page.app().post(R"({"cmd": "x", "bytes": "@@@@", "reply": 2})");
    EXPECT_EQ(page.reply(1).value("err", ""), "invalid invoke message");
    EXPECT_EQ(page.reply(2).value("err", ""), "invalid invoke message: invalid base64 character");
}

TEST(Queue, RepliesAndEventsKeepTheirOrderInOneBatchPerTurn) {
    framework::Builder builder;
    constexpr int kEvents = 2000;
    // The handler emits all events and resolves within one loop turn, so the events and the reply
    // are flushed together.
    builder.invoke_handler([](framework::Invoke& invoke) {
        // Everything happens inside one turn of the loop: it must arrive as one batch.
        const auto& app = invoke.window().app();
        for (int i = 0; i < kEvents; ++i)
            (void)app.emit("download_progress", i);
        std::move(invoke).resolve("done");
        return true;
    });
    PageDriver page(std::move(builder));
    // Listening answers with an event id, which each delivered event carries along with its name
    // and payload.
    auto listener = page.call("plugin:event|listen", {{"event", "download_progress"}, {"handler", 7}});
    ASSERT_TRUE(listener.contains("ok")) << listener;
    const auto id = listener["ok"].get<std::uint64_t>();

    auto reply = page.send("run");
    // Blocks until the reply to run has arrived; the events before it were emitted earlier in the
    // same turn.
    page.reply(reply);
    auto items = page.items();
    // One item for the listen reply, 2000 events, then the run reply: 2002 items.
    ASSERT_EQ(items.size(), 1U + kEvents + 1U);
    for (int i = 0; i < kEvents; ++i) {
        EXPECT_EQ(items[1 + i], (json{{"event", "download_progress"}, {"id", id}, {"payload", i}}));
    }
    EXPECT_EQ(items.back(), (json{{"reply", reply}, {"ok", "done"}}));
    auto batches = page.batches();
    ASSERT_EQ(batches.size(), 2U);  // the listen reply, then the whole run
    // The second batch holds all 2000 events plus the reply, 2001 items, so nothing was flushed in
    // the middle of the turn.
    EXPECT_EQ(batches[1].size(), kEvents + 1U);
}

TEST(Queue, EventsFromManyThreadsKeepEachThreadsOrder) {
    framework::Builder builder;
    PageDriver page(std::move(builder));
    ASSERT_TRUE(page.call("plugin:event|listen", {{"event", "tick"}, {"handler", 1}}).contains("ok"));
    // A handle is shared with the threads, and emit is called on it from all of them at once.
    auto app = page.app().handle();
    constexpr int kThreads = 4, kPerThread = 2500;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&app, t] {
                for (int i = 0; i < kPerThread; ++i)
                    ASSERT_TRUE(app.emit("tick", json::array({t, i})));
            });
        }
    }
    // Waits for 1 listen reply plus 4 × 2500 = 10001 items.
    ASSERT_TRUE(page.wait_for_count(1 + kThreads * kPerThread));
    // next[t] is the index expected next from thread t. Threads may interleave, but each thread's
    // own events must arrive as 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    auto items = page.items();
    for (std::size_t i = 1; i < items.size(); ++i) {
        auto t = items[i]["payload"][0].get<int>();
        EXPECT_EQ(items[i]["payload"][1].get<int>(), next[t]++);
    }
    // All 2500 events of every thread were seen, none lost.
    EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
}

TEST(Events, ReachOnlyListenersOfTheirNameUntilUnlistenedOrReloaded) {
    PageDriver page{framework::Builder()};
    auto app = page.app().handle();
    // Each listen gets its own id, so an emit of a reaches both a listeners as two separate items.
    auto a = page.call("plugin:event|listen", {{"event", "a"}, {"handler", 1}})["ok"];
    auto a2 = page.call("plugin:event|listen", {{"event", "a"}, {"handler", 2}})["ok"];
    auto b = page.call("plugin:event|listen", {{"event", "b"}, {"handler", 3}})["ok"];
    EXPECT_NE(a, a2);
    ASSERT_TRUE(app.emit("a", 1));
    ASSERT_TRUE(app.emit("c", 2));  // nobody listens
    // Unlisten takes both the event name and the id, and answers null on success.
    EXPECT_EQ(page.call("plugin:event|unlisten", {{"event", "a"}, {"eventId", a}}), (json{{"ok", nullptr}}));
    ASSERT_TRUE(app.emit("a", 3));
    ASSERT_TRUE(app.emit("b", 4));
    page.app().reset_page();
    page.call("after-reset");       // the loop has handled the reset
    ASSERT_TRUE(app.emit("b", 5));  // the reloaded page has no listeners
    page.call("marker");

    // Payload 1 goes to both a listeners, 2 to nobody, 3 only to a2 after a was removed, 4 to b,
    // and 5 to nobody after the reset.
    std::vector<json> events;
    for (const auto& item : page.items()) {
        if (item.contains("event")) events.push_back(item);
    }
    EXPECT_EQ(events, (std::vector<json>{
                          {{"event", "a"}, {"id", a}, {"payload", 1}},
                          {{"event", "a"}, {"id", a2}, {"payload", 1}},
                          {{"event", "a"}, {"id", a2}, {"payload", 3}},
                          {{"event", "b"}, {"id", b}, {"payload", 4}},
                      }));

    // A handler of the wrong type is refused with the invalid args text, naming the key, the
    // command and the type found.
    auto bad = page.call("plugin:event|listen", {{"event", "a"}, {"handler", "one"}});
    EXPECT_EQ(bad["err"],
              "invalid args `handler` for command `plugin:event|listen`: invalid type: string \"one\", "
              "expected an unsigned integer");
}

TEST(Events, AReplyForAPageThatWasReplacedIsDropped) {
    framework::Builder builder;
    std::optional<framework::Invoke> parked;
    std::latch taken(1);
    // A park invoke is moved out and kept unanswered; its moved-from source owns nothing, so
    // returning true sends no reply yet.
    builder.invoke_handler([&](framework::Invoke& invoke) {
        if (invoke.name() == "park") {
            parked.emplace(std::move(invoke));
            taken.count_down();
        } else {
            std::move(invoke).resolve(invoke.name());
        }
        return true;
    });
    PageDriver page(std::move(builder));
    page.send("park");
    // Waits until the loop thread has taken the invoke, so the reset below surely comes after it.
    taken.wait();
    page.app().reset_page();
    page.call("after");  // the loop has handled the reset
    // This answer is for a page that no longer exists; the marker call after it lets anything
    // queued reach items before the check.
    std::move(*parked).resolve("stale");
    page.call("marker");
    for (const auto& item : page.items())
        EXPECT_NE(item.value("ok", json()), "stale");
}

TEST(AppHandle, FindsWindowsByExactLabelAndEmitsOnlyValidJson) {
    std::optional<framework::AppHandle> kept;
    {
        PageDriver page{framework::Builder()};
        auto app = page.app().handle();
        ASSERT_TRUE(app.get_window("main"));
        EXPECT_EQ(app.get_window("main")->label(), "main");
        // Labels must match exactly, so a different case or a trailing space both miss.
        EXPECT_FALSE(app.get_window("Main"));
        EXPECT_FALSE(app.get_window("main "));
        EXPECT_TRUE(app.emit("x", json::array({1, "two"})));
        // These two bytes are not valid UTF-8, so the payload cannot become valid JSON and emit
        // refuses it.
        EXPECT_FALSE(app.emit("x", std::string("\xff\xfe")));
        // The copy is kept past the driver's scope, which ends the application.
        kept = app;
    }
    // The handle outlives the application without keeping it alive.
    EXPECT_FALSE(kept->get_window("main"));
    auto gone = kept->emit("x", 1);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "the application has shut down");
}

TEST(Builder, RefusesTwoWindowsWithOneLabel) {
    auto context = vantorlix::testing::main_window_context();
    // Duplicates the main window entry, so two windows share the label main.
    context.config.windows.push_back(context.config.windows.front());
    // start returns an expected, which holds the error here instead of an application.
    auto app = framework::HeadlessApp::start(framework::Builder(), std::move(context), nullptr);
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message, "a window with the label `main` already exists");
}

TEST(Runtime, RunsTasksOnWorkersAndWakesTimers) {
    // Two worker threads serve the spawned coroutines.
    framework::Runtime runtime(2);
    std::latch done(2);
    std::atomic<std::thread::id> worker;
    std::atomic<bool> slept{false};
    // The lambda is called at once, making a coroutine that refers to done and worker; both
    // outlive it because done.wait blocks until both tasks count down.
    runtime.spawn([](std::latch& d, std::atomic<std::thread::id>& w) -> asio::awaitable<void> {
        w = std::this_thread::get_id();
        d.count_down();
        co_return;
    }(done, worker));
    runtime.spawn([](std::latch& d, std::atomic<bool>& s) -> asio::awaitable<void> {
        // sleep_for suspends the coroutine on a runtime timer and does not block a worker.
        co_await framework::sleep_for(std::chrono::milliseconds(20));
        s = true;
        d.count_down();
    }(done, slept));
    done.wait();
    // The task ran on a worker thread, not on the thread that spawned it.
    EXPECT_NE(worker.load(), std::this_thread::get_id());
    EXPECT_TRUE(slept);
}

TEST(Protocol, InitScriptDefinesTheFrozenGlobalWithItsConstants) {
    auto script = framework::protocol::init_script("main");
    // Checks fragments rather than the whole script: the global's name, its freezing, the path
    // separator and the window label passed in, and the message handler used to post.
    for (const char* part :
         {"\"__VANTORLIX__\"", "Object.freeze(api)", "pathSeparator: \"/\"", "windowLabel: \"main\"",
          "messageHandlers[\"vantorlix\"]", "callback:", "uncallback:", "dispatch:", "invoke: invoke"}) {
        EXPECT_NE(script.find(part), std::string::npos) << part;
    }
    // index.html maps to the root URL, while any other page keeps its name in the path.
    EXPECT_EQ(framework::protocol::page_url("index.html"), "vantorlix://localhost/");
    EXPECT_EQ(framework::protocol::page_url("other.html"), "vantorlix://localhost/other.html");
}

TEST(Protocol, Base64DecodesOnlyWellFormedText) {
    struct Case {
        std::string text;
        std::optional<framework::Bytes> bytes;
    };
    // Only standard padded base64 is accepted: a length that is a multiple of four, at most two
    // padding characters and only at the end, and no URL-safe - or _. AAEC gives 0, 1, 2; /w==
    // gives 255.
    const Case cases[] = {
        {"", framework::Bytes{}},        {"AAEC", framework::Bytes{0, 1, 2}},
        {"/w==", framework::Bytes{255}}, {"AAE=", framework::Bytes{0, 1}},
        {"AAE", std::nullopt},           {"A===", std::nullopt},
        {"=AAA", std::nullopt},          {"AA==AAAA", std::nullopt},
        {"AA-_", std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = framework::protocol::decode_base64(c.text);
        // Maps a failed decode to nullopt, so success and failure are compared in one expectation.
        EXPECT_EQ(decoded ? std::optional(*decoded) : std::nullopt, c.bytes) << c.text;
    }
}

}  // namespace
