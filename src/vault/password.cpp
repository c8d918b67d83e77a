/*
 * Applies the sync password rule, cheap length and encoding checks first and the zxcvbn estimate
 * last.
 */
#include "vault/password.hpp"

#include <zxcvbn.h>

#include <cmath>

#include "app/secret.hpp"
#include "app/text.hpp"

namespace tv {

std::vector<std::string> password_user_inputs(const std::optional<AccountUser>& user) {
  std::vector<std::string> out;
  if (!user) return out;
  for (const std::string* s : {&user->email, &user->name, &user->nickname}) {
    if (!s->empty()) out.push_back(*s);
  }
  return out;
}

int password_score_from_guesses(double guesses) {
  if (guesses < 1005) return 0;
  if (guesses < 1000005) return 1;
  // The bounds are uneven: 100000004 guesses still score 2, and the next whole number scores 3,
  // the lowest accepted score.
  if (guesses <= 100000004) return 2;
  if (guesses < 10000000005.0) return 3;
  return 4;
}

int password_score(std::string_view password, const std::vector<std::string>& words) {
  const SecretString pw(password);
  std::vector<const char*> dict;
  dict.reserve(words.size() + 1);
  for (const auto& w : words) dict.push_back(w.c_str());
  // The estimator finds the end of the list by this null. The other pointers borrow from `words`.
  dict.push_back(nullptr);
  // The estimator answers in bits: log2 of the number of guesses.
  const double bits = ZxcvbnMatch(pw.c_str(), dict.data(), nullptr);
  return password_score_from_guesses(std::exp2(bits));
}

Status password_strength_check(std::string_view password, const std::vector<std::string>& words) {
  const auto weak = [] { return AppError::text(ErrorCode::WeakPassword); };
  // The limits use different units: eight Cyrillic letters take 16 bytes but count as 8
  // characters.
  if (password.size() > 1024 || !is_valid_utf8(password) || utf8_length(password) < 8) return weak();
  if (password_score(password, words) < 3) return weak();
  return {};
}

}  // namespace tv
