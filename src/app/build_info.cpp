/*
 * Builds the JSON description of this build and the user agent string from compile-time constants
 * and the commit value linked in as kCommit.
 */
#include "app/build_info.hpp"

#include <algorithm>
#include <cctype>

namespace tv::build {
extern const char* const kCommit;
}

namespace tv {

std::string commit_or_unknown(std::string_view v) {
  const bool hex40 = v.size() == 40 && std::all_of(v.begin(), v.end(), [](char c) {
                       // The cast matters: isxdigit is undefined for negative values, which a
                       // plain char can hold.
                       return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                     });
  return hex40 ? std::string(v) : std::string("unknown");
}

Json app_info_json_for(std::string_view build_commit) {
  const std::string commit = commit_or_unknown(build_commit);
  Json j = Json::object();
  j["name"] = kProductName;
  j["version"] = kVersion;
  j["commit"] = commit;
  // "unknown" stays whole; a real commit has 40 digits, so taking the first 12 cannot run short.
  j["commitShort"] = commit == "unknown" ? commit : commit.substr(0, 12);
  j["dirty"] = false;
  j["buildDate"] = kBuildDate;
  j["os"] = "linux";
  j["arch"] = "x86_64";
  return j;
}

Json app_info_json() { return app_info_json_for(build::kCommit); }

std::string user_agent() { return std::string(kProductName) + "/" + kVersion + " (Linux; x64)"; }

}  // namespace tv
