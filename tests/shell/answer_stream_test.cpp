// The scheme answer's stream, read the way WebKit reads it: one 8 KiB read at a time, the next
// asked for from the callback of the one before, into the same buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shell/answer_stream.hpp"

namespace {

struct Reader {
  GInputStream* stream = nullptr;
  GCancellable* cancellable = nullptr;
  char buffer[8192];
  std::string got;
  bool done = false;
  GError* error = nullptr;
  int depth = 0;
  int deepest = 0;
  gssize largest = 0;
};

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Reader*>(data);
  r->deepest = std::max(r->deepest, ++r->depth);
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &r->error);
  if (n <= 0) {
    r->done = true;
  } else {
    r->largest = std::max(r->largest, n);
    r->got.append(r->buffer, static_cast<std::size_t>(n));
    g_input_stream_read_async(r->stream, r->buffer, sizeof r->buffer, G_PRIORITY_DEFAULT, r->cancellable, on_read, r);
  }
  --r->depth;
}

// Reads the stream to its end; the turns of the main loop it took.
int read_all(Reader& r) {
  g_input_stream_read_async(r.stream, r.buffer, sizeof r.buffer, G_PRIORITY_DEFAULT, r.cancellable, on_read, &r);
  int turns = 0;
  while (!r.done && turns < 100000) {
    g_main_context_iteration(nullptr, TRUE);
    ++turns;
  }
  return turns;
}

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 8192) % 251);
  return s;
}

TEST(AnswerStreamTest, HandsOverEveryByteInOrderInSmallPiecesInFewTurnsWithABoundedStack) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{8192}, std::size_t{(1u << 20) + 123}}) {
    SCOPED_TRACE(size);
    const std::string body = pattern(size);
    Reader r;
    r.stream = tv::shell::answer_stream_new(body);
    const int turns = read_all(r);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.error, nullptr);
    EXPECT_TRUE(r.got == body) << "got " << r.got.size() << " bytes of " << body.size();
    // Asked for 8 KiB, a read gives no more than WebKit sends to the page inline.
    EXPECT_LE(r.largest, static_cast<gssize>(tv::shell::kAnswerPieceBytes));
    // One read per piece and one at the end; a memory stream takes a turn for every one of them.
    const int reads = static_cast<int>(size / tv::shell::kAnswerPieceBytes) + 2;
    EXPECT_LE(turns, (reads + tv::shell::kAnswerPiecesPerTurn - 1) / tv::shell::kAnswerPiecesPerTurn);
    EXPECT_LE(r.deepest, tv::shell::kAnswerPiecesPerTurn);
    g_object_unref(r.stream);
  }
}

TEST(AnswerStreamTest, ACancelledReadFails) {
  Reader r;
  r.stream = tv::shell::answer_stream_new(pattern(100000));
  r.cancellable = g_cancellable_new();
  g_cancellable_cancel(r.cancellable);
  read_all(r);
  ASSERT_NE(r.error, nullptr);
  EXPECT_TRUE(g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_TRUE(r.got.empty());
  g_error_free(r.error);
  g_object_unref(r.cancellable);
  g_object_unref(r.stream);
}

TEST(AnswerStreamTest, ReadsWithoutTheMainLoopToo) {
  const std::string body = pattern(50000);
  GInputStream* stream = tv::shell::answer_stream_new(body);
  std::string got(body.size() + 10, '\0');
  gsize n = 0;
  ASSERT_TRUE(g_input_stream_read_all(stream, got.data(), got.size(), &n, nullptr, nullptr));
  got.resize(n);
  EXPECT_TRUE(got == body);
  g_object_unref(stream);
}

}  // namespace
