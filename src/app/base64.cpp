/*
 * Converts bytes to and from base64 text by two separate routes. base64_encode and base64_decode
 * leave the conversion to libsodium and only size the buffers and check the outcome, while the
 * bulk pair looks up ready-made characters in kPairs, a table filled at compile time. Both
 * encoders give the same text for the same bytes.
 */
#include "app/base64.hpp"

#include <sodium.h>

#include <cstdint>

namespace tv {

std::string base64_encode(std::string_view bytes) {
  const std::size_t cap = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(cap, '\0');
  sodium_bin2base64(out.data(), cap, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(cap - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // An upper bound: four characters hold at most three bytes. "TQ==" gets a three-byte buffer, but
  // len comes back as 1 and the final resize cuts the rest.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    // A failed decode may already have written part of a key here, so the buffer is wiped before
    // it is freed.
    sodium_memzero(out.data(), out.size());
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per table entry: one look-up for each 12 bits.
struct PairTable {
  char pairs[4096][2];
  constexpr PairTable() : pairs() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = kAlphabet[i >> 6];
      pairs[i][1] = kAlphabet[i & 63];
    }
  }
};
constexpr PairTable kPairs;

}  // namespace

void base64_append_bulk(std::string& out, std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t start = out.size();
  // Rounds up to whole groups, so 4 bytes give 8 characters. The resize may move the buffer, so
  // the write pointer is taken after it, and `bytes` must not view `out` itself.
  out.resize(start + (n + 2) / 3 * 4);
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    const char* hi = kPairs.pairs[v >> 12];
    const char* lo = kPairs.pairs[v & 0xfff];
    o[0] = hi[0];
    o[1] = hi[1];
    o[2] = lo[0];
    o[3] = lo[1];
    o += 4;
  }
  if (const std::size_t rest = n - i; rest > 0) {
    // Absent bytes count as zero bits. The single byte "M" (77) gives indices 19 and 16, hence
    // "TQ==".
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::string base64_encode_bulk(std::string_view bytes) {
  std::string out;
  base64_append_bulk(out, bytes);
  return out;
}

}  // namespace tv
