#pragma once
// The 24-word recovery phrase (BIP-39, English list) and the key-encryption key it gives.

#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "app/secret.hpp"
#include "vault/crypto.hpp"

namespace tv {

// The phrase and its 256-bit entropy; both wiped when released.
struct RecoveryPhrase {
  SecretString phrase;
  Key32 entropy;
};

// The 2048 words, in list order; the list's SHA-256 is checked when the program is built.
const std::vector<std::string_view>& bip39_words();
std::string_view bip39_list_text();
inline constexpr std::string_view kBip39ListSha256 = "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda";

RecoveryPhrase recovery_phrase_new();
// The phrase of a given entropy (the words of its 264 bits, most significant first).
SecretString recovery_phrase_of(const Key32& entropy);
// The entropy of a typed phrase, or `wrongPassword`: only a valid 24-word phrase is accepted,
// in any letter case and white space.
Result<Key32> recovery_phrase_parse(std::string_view text);

Key32 recovery_kek_derive(const Key32& entropy, std::string_view recovery_salt);

}  // namespace tv
