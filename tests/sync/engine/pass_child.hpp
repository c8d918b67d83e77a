#pragma once
// A sync pass in a child process of its own, so that a test can SIGKILL it at any moment: the
// child is this test program started again with TV_SYNC_PASS_CHILD naming a file that describes
// the device (its folders, its session on the fake service, its keychain). It runs one pass of
// that device and ends.

#include <sys/types.h>

#include <filesystem>

#include "sync/engine/sync_fixture.hpp"

namespace tvtest {

// Runs the child's pass when this process is such a child; answers the exit status to end with,
// or -1 when it is not a child.
int run_pass_child_if_asked();

// Starts a pass of the device in a child; answers its pid.
pid_t spawn_pass(SimDevice& d);
// Waits for the child; its exit status, or 128 + the signal that ended it.
int wait_pass(pid_t pid);
// SIGKILLs the child and reaps it.
void kill_pass(pid_t pid);

}  // namespace tvtest
