/*
 * Measures key integers in significant bits and decodes base64 strictly, refusing text that is not
 * consumed to its end.
 */
#include "ssh/keys/wire.hpp"

#include <sodium.h>

namespace tv::keys {

std::uint32_t mpint_bits(std::string_view mpint) {
  while (!mpint.empty() && mpint.front() == '\0') mpint.remove_prefix(1);
  if (mpint.empty()) return 0;
  unsigned top = static_cast<unsigned char>(mpint.front());
  // The bytes 01 00 give 8 for the lower byte and 1 for the top one, so 9.
  std::uint32_t bits = static_cast<std::uint32_t>(mpint.size() - 1) * 8;
  while (top) {
    ++bits;
    top >>= 1;
  }
  return bits;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium succeeds even when it stops at a stray character, hence the
  // separate check.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace tv::keys
