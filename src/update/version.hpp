#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build metadata) and their order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
  std::string build;             // after "+"; plays no part in the order
  std::string text() const;
};

// Strict semantic-version text: no leading zeros in numbers, identifiers of [0-9A-Za-z-].
std::optional<SemVer> semver_parse(std::string_view text);
// Precedence: numbers, then a pre-release ranks below the same version without one, then the
// pre-release identifiers one by one (numeric ones numerically and below alphanumeric ones).
// Versions that differ only in build metadata are equal.
int semver_compare(const SemVer& a, const SemVer& b);

}  // namespace tv
