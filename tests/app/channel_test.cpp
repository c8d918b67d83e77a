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

TEST(Channel, TakesNoMoreThanTheRoomLeftForUnconfirmedBytes) {
  tv::Channel ch("c");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ch.send_bytes(std::string(100, static_cast<char>('a' + i))));
  auto first = ch.take(250);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].data[0], 'a');
  EXPECT_TRUE(ch.has_queued());
  // No room until something is confirmed.
  EXPECT_TRUE(ch.take(250).empty());
  ch.delivered(1);
  auto second = ch.take(250);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].data[0], 'c');
  EXPECT_EQ(ch.pending_bytes(), 500u - 100u);
  // A message larger than the room still goes once nothing is on its way.
  ch.delivered(2);
  ASSERT_TRUE(ch.send_bytes(std::string(1000, 'z')));
  auto third = ch.take(50);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].data[0], 'd');
  ch.delivered(1);
  EXPECT_EQ(ch.take(50).size(), 1u);
  ch.delivered(1);
  auto last = ch.take(50);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].data.size(), 1000u);
  EXPECT_FALSE(ch.has_queued());
}

}  // namespace
