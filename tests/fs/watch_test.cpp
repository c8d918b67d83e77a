// Folder watches on real folders: messages on a recording channel, ids, removal.
#include <gtest/gtest.h>

#include "fs/watch.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tv::Json;
using tvtest::RecordingChannel;
using tvtest::write_text;

class FsWatch : public tvtest::Sandbox {
 protected:
  std::shared_ptr<tv::Watchers> watchers() { return app().states.get<tv::Watchers>(); }

  Json watch(const fs::path& p, const RecordingChannel& ch) {
    auto a = call("fs_watch", {{"path", p.string()}, {"onEvent", {{"$channel", "events"}}}},
                  {{"events", ch.channel()}});
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }
  static std::size_t changed_count(const RecordingChannel& ch) {
    std::size_t n = 0;
    for (const auto& m : ch.messages()) {
      EXPECT_EQ(m, Json({{"type", "changed"}}));
      ++n;
    }
    return n;
  }
};

TEST_F(FsWatch, IdsCountFromZeroAndEachWatchReportsOnItsOwnChannel) {
  const fs::path d = home / "w";
  fs::create_directories(d);
  RecordingChannel first, second;
  EXPECT_EQ(watch(d, first), 0);
  EXPECT_EQ(watch(d, second), 1);

  write_text(d / "new.txt", "x");
  EXPECT_TRUE(first.wait_messages(1));
  EXPECT_TRUE(second.wait_messages(1));
  EXPECT_EQ(first.messages()[0], Json({{"type", "changed"}}));

  EXPECT_TRUE(call("fs_unwatch", {{"id", 0}}).value.is_null());
  EXPECT_TRUE(call("fs_unwatch", {{"id", 0}}).value.is_null());
  EXPECT_FALSE(watchers()->contains(0));
  EXPECT_TRUE(watchers()->contains(1));
  // Ids are not reused.
  RecordingChannel third;
  EXPECT_EQ(watch(d, third), 2);
  EXPECT_TRUE(call("fs_unwatch", {{"id", 4000000000u}}).ok);
}

TEST_F(FsWatch, ABurstOfWritesIsOneMessageAndSubfoldersAreNotWatched) {
  const fs::path d = home / "w";
  fs::create_directories(d / "sub");
  auto w = watchers();
  // The folder's own watch answers quickly, the subfolder's slowly: a change inside the
  // subfolder that the folder's watch wrongly reported would show long before the oracle.
  w->debounce = 50ms;
  RecordingChannel folder;
  ASSERT_EQ(watch(d, folder), 0);
  w->debounce = 300ms;
  RecordingChannel oracle;
  ASSERT_EQ(watch(d / "sub", oracle), 1);

  write_text(d / "sub" / "inner.txt", "x");
  ASSERT_TRUE(oracle.wait_messages(1));
  EXPECT_EQ(changed_count(folder), 0u);

  // Ten writes of one file in a row become one batch.
  w->debounce = 250ms;
  RecordingChannel burst;
  ASSERT_EQ(watch(d, burst), 2);
  for (int i = 0; i < 10; ++i) write_text(d / "log.txt", std::to_string(i));
  ASSERT_TRUE(burst.wait_messages(1));
  write_text(d / "after.txt", "y");
  ASSERT_TRUE(burst.wait_messages(2));
  EXPECT_EQ(changed_count(burst), 2u);
}

TEST_F(FsWatch, AWatchWhoseChannelClosedIsRemoved) {
  const fs::path d = home / "w";
  fs::create_directories(d);
  watchers()->channel_check = 20ms;
  RecordingChannel ch;
  ASSERT_EQ(watch(d, ch), 0);
  ch.channel()->close();
  EXPECT_TRUE(tvtest::wait_for([&] { return !watchers()->contains(0); }));

  // Also when the closed channel is noticed on delivery.
  watchers()->channel_check = 10min;
  RecordingChannel busy;
  ASSERT_EQ(watch(d, busy), 1);
  write_text(d / "a", "1");
  ASSERT_TRUE(busy.wait_messages(1));
  busy.channel()->close();
  write_text(d / "b", "2");
  EXPECT_TRUE(tvtest::wait_for([&] { return !watchers()->contains(1); }));
  EXPECT_EQ(watchers()->size(), 0u);
}

TEST_F(FsWatch, TargetsThatAreNotFoldersAreRefused) {
  write_text(home / "file", "x");
  RecordingChannel ch;
  auto call_watch = [&](const std::string& p) {
    return call("fs_watch", {{"path", p}, {"onEvent", {{"$channel", "events"}}}}, {{"events", ch.channel()}});
  };
  auto a = call_watch((home / "file").string());
  EXPECT_EQ(a.value["kind"], "notADirectory");
  a = call_watch("rel");
  EXPECT_EQ(a.value["kind"], "invalidPath");
  a = call_watch((home / "missing").string());
  EXPECT_EQ(a.value["kind"], "notFound");
  // A channel the page does not have is refused before anything starts.
  a = call("fs_watch", {{"path", home.string()}, {"onEvent", {{"$channel", "other"}}}}, {{"events", ch.channel()}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(watchers()->size(), 0u);
  // No id was spent on the refusals.
  EXPECT_EQ(call_watch(home.string()).value, 0);
}

TEST_F(FsWatch, WatchersStateIsRegisteredFirst) {
  auto order = app().states.order();
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), std::type_index(typeid(tv::Watchers)));
}

}  // namespace
