#pragma once
// The SSH wire encoding of key blobs and key files: big-endian 32-bit lengths, strings and
// multiple-precision integers (RFC 4251 section 5).

#include "app/base64.hpp"
#include <sodium.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::keys {

using tv::base64_encode;

template <class Buffer>
class WireWriter {
 public:
  explicit WireWriter(Buffer& out) : out_(out) {}
  void u32(std::uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out_.append(b, 4);
  }
  void raw(std::string_view s) { out_.append(s.data(), s.size()); }
  void str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    raw(s);
  }
  // `magnitude` is the unsigned big-endian value; leading zeros are dropped and a zero byte is
  // put in front when the top bit is set, so the value reads as positive.
  void mpint(std::string_view magnitude) {
    while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
    const bool pad = !magnitude.empty() && (static_cast<unsigned char>(magnitude.front()) & 0x80);
    u32(static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
    if (pad) out_.push_back('\0');
    raw(magnitude);
  }

 private:
  Buffer& out_;
};

class WireReader {
 public:
  explicit WireReader(std::string_view in) : in_(in) {}
  std::optional<std::uint32_t> u32() {
    if (in_.size() < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(in_.data());
    in_.remove_prefix(4);
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  }
  std::optional<std::string_view> str() {
    auto n = u32();
    if (!n || *n > in_.size()) return std::nullopt;
    std::string_view s = in_.substr(0, *n);
    in_.remove_prefix(*n);
    return s;
  }
  std::optional<std::string_view> raw(std::size_t n) {
    if (n > in_.size()) return std::nullopt;
    std::string_view s = in_.substr(0, n);
    in_.remove_prefix(n);
    return s;
  }
  std::string_view rest() const { return in_; }
  bool empty() const { return in_.empty(); }

 private:
  std::string_view in_;
};

// Number of significant bits of an mpint's bytes (a positive value); 0 for zero.
std::uint32_t mpint_bits(std::string_view mpint);

// Base64 (standard alphabet, with padding; encoding is tv::base64_encode). Decoding ignores
// nothing: any stray byte fails.
// The same, appended to any string-like buffer (used for secret texts).
template <class Buffer>
void base64_append(Buffer& out, std::string_view bytes) {
  const std::size_t cap = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  const std::size_t at = out.size();
  out.resize(at + cap);
  sodium_bin2base64(out.data() + at, cap, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(at + cap - 1);
}
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tv::keys
