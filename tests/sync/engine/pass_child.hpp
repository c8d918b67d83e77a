#pragma once
// A sync pass in a child process of its own, so that a test can SIGKILL it at any moment: the
// child is this test program started again with TV_SYNC_PASS_CHILD naming a file that describes
// the device (its folders, its session on the fake service, its keychain). It runs one pass of
// that device and ends.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "sync/engine/sync_fixture.hpp"

namespace tvtest {

// Runs the child's pass when this process is such a child; answers the exit status to end with,
// or -1 when it is not a child.
int run_pass_child_if_asked();

struct PassOptions {
  // TV_HOLD_AT of the child (app/test_hold.hpp): where it stops until killed; empty: nowhere.
  std::string hold_at;
  // The program's background task instead of one pass (automatic sync: a pass at the start,
  // after watched files change and every `period`); the child then runs until it is killed.
  bool automatic = false;
  std::chrono::milliseconds period{400};
};

// Starts a pass of the device in a child; answers its pid.
pid_t spawn_pass(SimDevice& d, const PassOptions& options = {});
// Waits until the device's child holds at its point (true), or until it ended or nothing came
// within the time limit (false); the child is not reaped.
bool wait_held(SimDevice& d, pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60));
// Whether the device's child holds now; the point's name and count ("write:2") when it does.
std::optional<std::string> held_at(SimDevice& d);
// Whether the child has ended (reaped then); its status in `status` (as wait_pass answers).
bool pass_ended(pid_t pid, int* status = nullptr);
// Waits for the child; its exit status, or 128 + the signal that ended it.
int wait_pass(pid_t pid);
// SIGKILLs the child and reaps it.
void kill_pass(pid_t pid);

}  // namespace tvtest
