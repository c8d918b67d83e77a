/*
 * Checks names for new items and matches names as a listing showed them against the real names in
 * a folder. A resolver first asks name_may_be_replaced, which needs no folder read, then runs
 * name_shown_as on each entry and builds the refusal with shown_name_ambiguous when more than one
 * matches.
 */
#include "fs/names.hpp"

#include <cerrno>
#include <string>

#include "app/text.hpp"

namespace tv {

Status file_name_validate(std::string_view name) {
  const char* reason = nullptr;
  if (trim_unicode(name).empty()) {
    reason = "empty";
  } else if (name == "." || name == "..") {
    reason = "reserved";
  } else if (name.size() > 255) {
    // The limit counts bytes, not characters: 100 characters of three bytes each make 300 and are
    // refused.
    reason = "too long";
  } else if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    reason = "contains a path separator";
  }
  if (!reason) return {};
  return AppError::invalid_name(to_valid_utf8(name) + ": " + reason);
}

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}  // namespace

bool name_may_be_replaced(std::string_view shown) { return shown.find(kReplacement) != std::string_view::npos; }

bool name_shown_as(std::string_view real, std::string_view shown) {
  if (real == shown) return true;
  // Each invalid byte becomes three: a real name is never longer than its shown form.
  if (real.size() > shown.size() || is_valid_utf8(real)) return false;
  // Rebuilding the shown form is the only test, as the replacement cannot be undone.
  return to_valid_utf8(real) == shown;
}

AppError shown_name_ambiguous(std::string_view shown_path, std::size_t count) {
  return AppError::io_own(std::string(shown_path), ENOTUNIQ,
                          "ambiguous name: " + std::to_string(count) +
                              " items in this folder are shown with this name (their names are not valid UTF-8); "
                              "rename one of them with another program");
}

}  // namespace tv
