#pragma once
// The one child-process runner. Children are always started from an argv array, never
// through a shell.

#include <string>
#include <vector>

#include "app/result.hpp"

namespace tv {

struct SpawnOptions {
  // Extra environment entries ("NAME=value") added to (or replacing in) the inherited one.
  std::vector<std::string> env;
};

// Starts `argv[0]` (searched on PATH) with standard input, output and error on /dev/null and
// does not wait for it; the child is reaped in the background. The error is the system's text.
Result<int> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

}  // namespace tv
