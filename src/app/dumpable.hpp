#pragma once
// The process holds passwords, passphrases and keys in memory: it is marked not dumpable at
// start, so no core dump is written and no other process of the same user can read its memory
// (ptrace, /proc/PID/mem). Children it starts are dumpable again after their exec.

#include "app/result.hpp"

namespace tv {

Status process_mark_not_dumpable();

}  // namespace tv
