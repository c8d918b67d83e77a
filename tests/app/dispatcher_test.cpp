/*
 * Checks how a call by name is looked up, has its arguments read, runs and is answered, and how
 * blocking work moves to a pool and back. The main suite adds its own test_ commands to the shared
 * command table and reaches them through the sandbox's call, which returns an ok flag with a value
 * or an error. The later tests start coroutines directly and wait for them on promises, as a
 * detached coroutine returns nothing to its starter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/build_info.hpp"
#include "app/dispatcher.hpp"
#include "support/sandbox.hpp"

using tv::Json;

namespace {

class Dispatcher : public tvtest::Sandbox {
 protected:
  // Runs once, before the first test of this suite. The additions stay in the table for the rest
  // of the process, so the test that compares the table with the list of names has to skip them.
  static void SetUpTestSuite() {
    // Commands that exist only in this test binary, to drive the dispatcher's own paths.
    auto& t = tv::command_table();
    // Hands its arguments back, so a test can see what was read. A flag that was left out or sent
    // as null comes back as null.
    t.add(tv::sync_command(
        "test_echo",
        [](std::string s, std::uint32_t n, std::optional<bool> flag) -> tv::Result<Json> {
          return Json{{"s", s}, {"n", n}, {"flag", flag ? Json(*flag) : Json(nullptr)}};
        },
        tv::Arg<std::string>{"text"}, tv::Arg<std::uint32_t>{"count"}, tv::OptArg<bool>{"flag"}));
    // Polls until release is set. ms limits the number of 1 ms sleeps, so a forgotten release
    // delays the test run but cannot hang it; the answer is "released" in both cases.
    t.add(tv::async_command(
        "test_wait",
        [](std::uint32_t ms) -> asio::awaitable<tv::Result<Json>> {
          while (!release.load() && ms-- > 0) co_await tv::sleep_for(std::chrono::milliseconds(1));
          co_return Json("released");
        },
        tv::Arg<std::uint32_t>{"ms"}));
    t.add(tv::async_command(
        "test_fail", []() -> asio::awaitable<tv::Result<Json>> { co_return tv::AppError::not_connected(3); }));
    // Sends n numbered messages, counting from 0, before it answers, so a gap or a swap shows up
    // in the numbers.
    t.add(tv::async_command(
        "test_channel",
        [](tv::ChannelPtr ch, std::uint32_t n) -> asio::awaitable<tv::Result<Json>> {
          for (std::uint32_t i = 0; i < n; ++i) ch->send(Json{{"type", "n"}, {"i", i}});
          co_return Json(nullptr);
        },
        tv::ChannelArg{"onEvent"}, tv::Arg<std::uint32_t>{"n"}));
  }
  // Atomic because the test thread sets it while the waiting command reads it. It stays true after
  // use, so a test that needs the command to wait must clear it first.
  static inline std::atomic<bool> release{false};
};

// Lookup neither folds case nor trims spaces, and the message repeats the name exactly as it was
// given, even when empty.
TEST_F(Dispatcher, UnknownNamesAreNotFoundExactlyAsCalled) {
  for (const char* name : {"GET_APP_INFO", "get_app_info ", "no_such", ""}) {
    auto a = call(name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json(std::string("Command ") + name + " not found"));
  }
}

TEST_F(Dispatcher, AppInfoKeysInOrder) {
  auto a = call("get_app_info");
  ASSERT_TRUE(a.ok);
  std::vector<std::string> keys;
  for (auto& [k, v] : a.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "commit", "commitShort", "dirty", "buildDate", "os", "arch"}));
  EXPECT_EQ(a.value["version"], "0.2.0");
  const std::string commit = a.value["commit"];
  // A build without a usable commit reports "unknown", which has no 12-digit prefix to compare.
  if (commit != "unknown") {
    EXPECT_EQ(a.value["commitShort"], commit.substr(0, 12));
  }
}

// The bad values are one digit short, one too long, and the right length with a letter that is not
// hex. Each turns both the full and the short form into "unknown".
TEST(AppInfo, CommitMustBeFortyHexDigits) {
  const std::string good(40, 'a');
  EXPECT_EQ(tv::app_info_json_for(good)["commit"], good);
  EXPECT_EQ(tv::app_info_json_for(good)["commitShort"], std::string(12, 'a'));
  for (std::string bad : {std::string(), std::string(39, 'a'), std::string(41, 'a'), std::string(39, 'a') + "g"}) {
    EXPECT_EQ(tv::app_info_json_for(bad)["commit"], "unknown");
    EXPECT_EQ(tv::app_info_json_for(bad)["commitShort"], "unknown");
  }
}

TEST_F(Dispatcher, ArgumentsAreReadByKeyAndType) {
  struct Case {
    Json args;
    std::optional<std::string> error;  // the plain-text failure, or none for success
  };
  // A null flag counts as absent and an unused key is ignored. 4294967296 is 2^32, one more than
  // an unsigned 32-bit integer holds. When text and count are both wrong, the error is about text,
  // the one declared first.
  const std::vector<Case> cases = {
      {{{"text", "a"}, {"count", 2}}, std::nullopt},
      {{{"text", "a"}, {"count", 2}, {"flag", nullptr}, {"unused", 1}}, std::nullopt},
      {{{"count", 2}}, "invalid args `text` for command `test_echo`: command test_echo missing required key text"},
      {{{"text", "a"}, {"count", "2"}}, "invalid args `count` for command `test_echo`: invalid type: string, expected an integer"},
      {{{"text", "a"}, {"count", -1}}, "invalid args `count` for command `test_echo`: invalid value: integer `-1`, out of range"},
      {{{"text", "a"}, {"count", 4294967296}}, "invalid args `count` for command `test_echo`: invalid value: integer `4294967296`, out of range"},
      {{{"text", 1}, {"count", "x"}}, "invalid args `text` for command `test_echo`: invalid type: integer, expected a string"},
      {{{"text", "a"}, {"count", 1}, {"flag", "yes"}}, "invalid args `flag` for command `test_echo`: invalid type: string, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto a = call("test_echo", c.args);
    if (c.error) {
      EXPECT_FALSE(a.ok) << c.args;
      EXPECT_EQ(a.value, Json(*c.error)) << c.args;
    } else {
      EXPECT_TRUE(a.ok) << c.args << " " << a.value;
      EXPECT_EQ(a.value["s"], "a");
    }
  }
}

// An error returned by the command itself arrives as a record with kind and message, unlike a
// failed argument, which arrives as plain text.
TEST_F(Dispatcher, ErrorsBecomeErrorRecords) {
  auto a = call("test_fail");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, Json::parse(R"({"kind":"notConnected","message":"SSH session 3 is not connected"})"));
}

TEST_F(Dispatcher, SynchronousCallIsAnsweredWhileALongAsyncOneRuns) {
  release = false;
  // call returns only with the answer, so the slow call needs a thread of its own.
  auto slow = std::async(std::launch::async, [&] { return call("test_wait", {{"ms", 60000}}); });
  auto quick = call("test_echo", {{"text", "a"}, {"count", 1}});
  EXPECT_TRUE(quick.ok);
  // A wait of zero only asks for the state. This check must not end the test early: the future's
  // destructor waits for its thread, and release is set only below.
  EXPECT_NE(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  release = true;
  EXPECT_EQ(slow.get().value, Json("released"));
}

TEST_F(Dispatcher, ChannelMessagesArriveInOrder) {
  tvtest::RecordingChannel rec;
  // The argument carries only the channel's id, "c"; the last parameter ties that id to the
  // recording channel.
  auto a = call("test_channel", {{"onEvent", {{"$channel", "c"}}}, {"n", 500}}, {{"c", rec.channel()}});
  ASSERT_TRUE(a.ok) << a.value;
  // Waits for the messages separately, so the test does not depend on all of them being recorded
  // by the time the answer is back.
  ASSERT_TRUE(rec.wait_messages(500));
  auto msgs = rec.messages();
  for (std::size_t i = 0; i < msgs.size(); ++i) EXPECT_EQ(msgs[i]["i"], i);

  auto bad = call("test_channel", {{"onEvent", 5}, {"n", 1}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value.get<std::string>().rfind("invalid args `onEvent` for command `test_channel`: ", 0), 0u);
}

// Unique names and the total are counted apart, so a duplicate cannot hide a missing name. Every
// command in the table must be listed here with the same synchronous flag, while a listed name
// need not be in the table.
TEST(CommandNames, HundredNamesNineSynchronousAndTheTableUsesOnlyThem) {
  const auto& names = tv::all_command_names();
  EXPECT_EQ(names.size(), 100u);
  std::set<std::string> unique;
  int sync = 0;
  for (auto& n : names) {
    unique.insert(n.name);
    sync += n.synchronous;
  }
  EXPECT_EQ(unique.size(), 100u);
  EXPECT_EQ(sync, 10);  // the nine synchronous commands and get_app_info
  for (const auto& name : tv::command_table().names()) {
    if (name.rfind("test_", 0) == 0) continue;
    auto it = std::find_if(names.begin(), names.end(), [&](auto& n) { return name == n.name; });
    ASSERT_NE(it, names.end()) << name << " is not one of the hundred";
    EXPECT_EQ(tv::command_table().find(name)->synchronous, it->synchronous) << name;
  }
}

}  // namespace

namespace {

TEST(RunBlocking, RunsOnThePoolAndPassesResultsAndFailuresThrough) {
  // The promises are shared with the coroutine, so they live as long as either side still uses
  // them.
  auto caller = std::make_shared<std::promise<std::pair<std::thread::id, std::thread::id>>>();
  auto result = std::make_shared<std::promise<std::string>>();
  tv::spawn_detached([caller, result]() -> asio::awaitable<void> {
    const auto before = std::this_thread::get_id();
    std::thread::id inside;
    // Captures by reference, which works because the coroutine stays suspended, with its locals
    // alive, until the pool has finished the call.
    auto where = [&]() -> tv::Result<int> {
      inside = std::this_thread::get_id();
      return 7;
    };
    auto r = co_await tv::run_blocking(where);
    // An exception thrown on the pool must come back as an error result, not be thrown out of the
    // co_await.
    auto boom = []() -> tv::Result<int> { throw std::runtime_error("boom"); };
    auto thrown = co_await tv::run_blocking(boom);
    caller->set_value({before, inside});
    result->set_value(std::to_string(*r) + "|" + tv::error_display(thrown.error()));
  });
  auto [before, inside] = caller->get_future().get();
  EXPECT_NE(before, inside);
  EXPECT_EQ(result->get_future().get(), "7|background task failed: boom");
}

}  // namespace

namespace {

// Takes the strings by value, so they live in the coroutine's own frame, and the closure holds
// copies of its own for the pool thread.
asio::awaitable<tv::Result<tv::Json>> temporary_lambda_in_co_return(std::string a, std::string b) {
  auto job = [a, b]() -> tv::Result<tv::Json> { return tv::Json(a + b); };
  co_return co_await tv::run_blocking(job);
}

// Strings of 100 characters are normally too long to be stored inside the string object, so a
// closure destroyed twice would free the same memory twice. Fifty rounds give such a mistake more
// chances to show.
TEST(RunBlocking, ClosureWithOwnedCapturesInsideCoReturn) {
  // The closure is copied to the pool and destroyed once on each side.
  for (int i = 0; i < 50; ++i) {
    auto done = std::make_shared<std::promise<std::string>>();
    tv::spawn_detached([done]() -> asio::awaitable<void> {
      auto r = co_await temporary_lambda_in_co_return(std::string(100, 'x'), std::string(100, 'y'));
      done->set_value(r->get<std::string>());
    });
    EXPECT_EQ(done->get_future().get().size(), 200u);
  }
}

}  // namespace

namespace {

class DispatcherRealCommands : public tvtest::Sandbox {};

// The channel argument is valid, so the missing alias is the only reason to refuse. The empty
// recording shows that the command sent no event before the refusal.
TEST_F(DispatcherRealCommands, ConnectWithoutAliasIsRefusedBeforeAnythingStarts) {
  tvtest::RecordingChannel events;
  auto a = call("ssh_connect", {{"onEvent", {{"$channel", "e"}}}}, {{"e", events.channel()}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, Json("invalid args `alias` for command `ssh_connect`: command ssh_connect missing required key alias"));
  EXPECT_TRUE(events.messages().empty());
}

}  // namespace
