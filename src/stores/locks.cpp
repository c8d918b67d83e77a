/*
 * Each accessor returns the same function-local static mutex to every caller in the process.
 */
#include "stores/locks.hpp"

namespace tv {

std::mutex& snippets_lock() {
  static std::mutex m;
  return m;
}

std::mutex& hosts_meta_lock() {
  static std::mutex m;
  return m;
}

std::mutex& terminal_settings_lock() {
  static std::mutex m;
  return m;
}

}  // namespace tv
