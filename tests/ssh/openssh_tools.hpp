#pragma once
// Running the OpenSSH tools that check and build the SSH fixtures (ssh -G, ssh-keygen).

#include <string>
#include <vector>

namespace tvtest {

struct ToolRun {
  bool started = false;
  int status = -1;  // exit status when it exited normally
  std::string out;  // standard output
};

// Runs argv[0] (searched on PATH) with stdin and stderr on /dev/null; no shell.
ToolRun run_tool(const std::vector<std::string>& argv);

}  // namespace tvtest
