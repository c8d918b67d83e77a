/*
 * Clears the calling process's dumpable flag through prctl and reports a refusal as an error with
 * errno's text.
 */
#include "app/dumpable.hpp"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

namespace tv {

Status process_mark_not_dumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return AppError::other(std::string("the process could not be kept out of core dumps: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace tv
