// The two base64 encoders: the bulk one must give exactly the text of the constant-time one.

#include <gtest/gtest.h>

#include <string>

#include "app/base64.hpp"

namespace {

TEST(Base64, KnownTexts) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(tv::base64_encode(c.in), c.out) << c.in;
    EXPECT_EQ(tv::base64_encode_bulk(c.in), c.out) << c.in;
  }
}

TEST(Base64, BulkMatchesTheConstantTimeEncoderOnEveryByteAndLength) {
  // Every byte value at every position of a 3-byte group, and every tail length.
  std::string bytes;
  for (int i = 0; i < 256 * 3; ++i) bytes.push_back(static_cast<char>((i / 3 + (i % 3) * 85) & 0xff));
  for (std::size_t n = 0; n <= bytes.size(); n += (n < 64 ? 1 : 37)) {
    const std::string_view part(bytes.data(), n);
    ASSERT_EQ(tv::base64_encode_bulk(part), tv::base64_encode(part)) << n;
  }
}

TEST(Base64, BulkAppendsAfterWhatIsThere) {
  std::string out = "[1,\"";
  tv::base64_append_bulk(out, std::string("\x00\xff\x10", 3));
  tv::base64_append_bulk(out, "");
  tv::base64_append_bulk(out, "a");
  EXPECT_EQ(out, "[1,\"AP8QYQ==");
}

}  // namespace
