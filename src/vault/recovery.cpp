/*
 * Converts between 256 bits of entropy and 24 words, and derives the recovery key from the
 * entropy. The entropy plus one checksum byte makes 264 bits, cut into 24 word indexes of 11 bits;
 * parsing reverses this and recomputes the checksum. Both directions depend on the order of the
 * word list.
 */
#include "vault/recovery.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "app/text.hpp"

namespace tv {

const std::vector<std::string_view>& bip39_words() {
  // Built once, on first use. The words are views into the list text, which must stay in place for
  // the life of the program.
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> w;
    std::string_view text = bip39_list_text();
    while (!text.empty()) {
      const auto nl = text.find('\n');
      w.push_back(text.substr(0, nl));
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
    return w;
  }();
  return words;
}

namespace {

AppError wrong() { return AppError::text(ErrorCode::WrongPassword); }

// Bit i (most significant first) of entropy || checksum byte.
bool bit_at(const unsigned char* bytes, std::size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

}  // namespace

SecretString recovery_phrase_of(const Key32& entropy) {
  unsigned char bits[33];
  std::copy(entropy.data(), entropy.data() + 32, bits);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, entropy.data(), 32);
  bits[32] = digest[0];
  SecretString phrase;
  const auto& words = bip39_words();
  for (std::size_t w = 0; w < 24; ++w) {
    std::size_t index = 0;
    // Word w starts at bit 11w. Word 1 takes bits 11 to 21: the low five bits of byte 1 and the
    // top six of byte 2. The last word holds 3 bits of entropy and the 8 checksum bits.
    for (std::size_t b = 0; b < 11; ++b) index = (index << 1) | (bit_at(bits, w * 11 + b) ? 1 : 0);
    if (w) phrase.buffer().push_back(' ');
    phrase.buffer().append(words[index]);
  }
  sodium_memzero(bits, sizeof bits);
  sodium_memzero(digest, sizeof digest);
  return phrase;
}

RecoveryPhrase recovery_phrase_new() {
  RecoveryPhrase r;
  r.entropy = random_key32();
  r.phrase = recovery_phrase_of(r.entropy);
  return r;
}

Result<Key32> recovery_phrase_parse(std::string_view text) {
  // Normalise: split on Unicode white space, lower-case every word.
  SecretBuffer lowered;
  {
    std::string low = to_lower_unicode(text);
    lowered.assign(low.data(), low.size());
    wipe_string(low);
  }
  std::vector<std::size_t> indexes;
  const auto& words = bip39_words();
  std::size_t i = 0, start = 0;
  bool in_word = false;
  bool unknown = false;
  auto finish_word = [&](std::size_t end) {
    const std::string_view word(lowered.data() + start, end - start);
    // The binary search relies on the list being sorted by bytes; the position found is the word's
    // 11-bit value.
    auto it = std::lower_bound(words.begin(), words.end(), word);
    if (it == words.end() || *it != word) {
      unknown = true;
    } else {
      indexes.push_back(static_cast<std::size_t>(it - words.begin()));
    }
  };
  const std::string_view all(lowered.data(), lowered.size());
  while (i < all.size()) {
    const std::size_t at = i;
    auto cp = utf8_next(all, i);
    if (!cp) return wrong();
    if (is_unicode_space(*cp)) {
      if (in_word) finish_word(at);
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = at;
    }
  }
  // The loop closes a word when it meets white space, so one that runs to the end of the text is
  // closed here.
  if (in_word) finish_word(all.size());
  const std::size_t n = indexes.size() + (unknown ? 1 : 0);
  if (unknown || (n != 12 && n != 15 && n != 18 && n != 21 && n != 24)) return wrong();
  // Only 256 bits of entropy open a vault; shorter valid phrases are refused too.
  if (n != 24) return wrong();
  unsigned char bits[33] = {};
  for (std::size_t w = 0; w < 24; ++w) {
    for (std::size_t b = 0; b < 11; ++b) {
      if ((indexes[w] >> (10 - b)) & 1) {
        const std::size_t pos = w * 11 + b;
        // Mirrors bit_at: word 1, bit 0 is position 11, so it sets 0x10 in byte 1.
        bits[pos / 8] |= static_cast<unsigned char>(1u << (7 - pos % 8));
      }
    }
  }
  std::fill(indexes.begin(), indexes.end(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bits, 32);
  // One checksum byte catches most mistyped phrases, but about 1 wrong phrase in 256 still passes
  // and gives a different key.
  const bool ok = digest[0] == bits[32];
  Key32 entropy(std::string_view(reinterpret_cast<const char*>(bits), 32));
  sodium_memzero(bits, sizeof bits);
  sodium_memzero(digest, sizeof digest);
  if (!ok) return wrong();
  return entropy;
}

Key32 recovery_kek_derive(const Key32& entropy, std::string_view recovery_salt) {
  return hkdf_sha256(entropy, recovery_salt, kLabelRecoveryKek);
}

}  // namespace tv
