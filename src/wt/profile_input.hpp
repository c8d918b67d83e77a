#pragma once
// What the page sends to save a Windows Terminal profile, and the rules that turn it into a
// stored profile.

#include <optional>
#include <string>

#include "app/json.hpp"
#include "app/result.hpp"
#include "wt/model.hpp"

namespace tv {

struct ProfileInput {
  std::optional<std::string> id;  // none: a new profile
  std::string name;
  ProfileKind kind = ProfileKind::Ssh;
  std::optional<std::string> host;
  std::optional<std::string> commandline;
  std::optional<std::string> startingDirectory;
  std::optional<std::string> icon;
  std::optional<std::string> colorScheme;
  std::optional<std::string> tabColor;
  std::optional<std::string> fontFace;
  std::optional<double> fontSize;
};

// For command arguments: an object (other keys ignored) or an array of exactly its eleven
// values; throws std::invalid_argument with what did not fit.
void from_json(const Json& j, ProfileInput& p);

// Normalises and checks the fields in their fixed order; the first rule that fails is kind
// invalidName with its text. The result carries `id`; the fields of the other kind are none.
Result<Profile> wt_profile_validate(const ProfileInput& input, std::string id);

}  // namespace tv
