#pragma once
// The sync password rule: at least 8 characters, at most 1024 bytes, and an estimated strength
// of 3 or 4 on the 0–4 scale with the user's own details penalised.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "app/result.hpp"

namespace tv {

// The signed-in user's email, name and nickname, in that order, empty ones left out.
std::vector<std::string> password_user_inputs(const std::optional<AccountUser>& user);

// The estimator's score, 0 to 4, from its estimate of the number of guesses.
int password_score(std::string_view password, const std::vector<std::string>& words);
int password_score_from_guesses(double guesses);

// Nothing, or `weakPassword`.
Status password_strength_check(std::string_view password, const std::vector<std::string>& words);

}  // namespace tv
