#pragma once
// Reading one config file without hanging on what is not a regular file (a FIFO, a device).

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

namespace tv::ssh_detail {

struct FileRead {
  enum class Outcome { Ok, Missing, Failed, TooLarge } outcome = Outcome::Ok;
  std::string bytes;
  std::string error_text;  // Failed: the reason, as the warnings and errors show it
  int os_error = 0;        // Failed: the system error number when there is one
};

// Opens without blocking, refuses anything but a regular file, and reads at most `limit`
// bytes (one more byte makes it TooLarge).
FileRead read_regular_file(const std::filesystem::path& p,
                           std::uintmax_t limit = std::numeric_limits<std::uintmax_t>::max());

}  // namespace tv::ssh_detail
