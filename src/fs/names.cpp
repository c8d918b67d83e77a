#include "fs/names.hpp"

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
    reason = "too long";
  } else if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    reason = "contains a path separator";
  }
  if (!reason) return {};
  return AppError::invalid_name(to_valid_utf8(name) + ": " + reason);
}

}  // namespace tv
