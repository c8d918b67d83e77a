// What a producer sees of a channel: messages and bytes waiting until the page confirms
// them, and a notice after each confirmation and when the page goes away.

#include <gtest/gtest.h>

#include <atomic>

#include "app/channel.hpp"

namespace {

TEST(Channel, CountsMessagesAndBytesUntilTheyAreConfirmed) {
  tv::Channel ch("c");
  std::atomic<int> notices{0};
  ch.set_drain_notify([&] { ++notices; });
  ASSERT_TRUE(ch.send_bytes(std::string(1000, 'x')));
  ASSERT_TRUE(ch.send_bytes(std::string(24, 'y')));
  ASSERT_TRUE(ch.send(tv::Json{{"type", "exit"}}));
  EXPECT_EQ(ch.pending(), 3u);
  EXPECT_EQ(ch.pending_bytes(), 1024u + std::string(R"({"type":"exit"})").size());
  auto first = ch.take();
  ASSERT_EQ(first.size(), 3u);
  ASSERT_TRUE(ch.send_bytes("abc"));
  // Taken but not confirmed still counts.
  EXPECT_EQ(ch.pending(), 4u);
  ch.delivered(1);
  EXPECT_EQ(ch.pending(), 3u);
  EXPECT_EQ(ch.pending_bytes(), 24u + 15u + 3u);
  EXPECT_EQ(notices.load(), 1);
  ch.delivered(5);  // more than was taken: what was taken is confirmed, the queue stays
  EXPECT_EQ(ch.pending(), 1u);
  EXPECT_EQ(ch.pending_bytes(), 3u);
  ch.close();
  EXPECT_EQ(notices.load(), 3);
  EXPECT_EQ(ch.pending_bytes(), 0u);
  EXPECT_FALSE(ch.send_bytes("late"));
}

}  // namespace
