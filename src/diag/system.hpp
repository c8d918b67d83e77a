#pragma once
// The system tools the diagnostics start: finding them, their command lines, and reading their
// pipes on a run's strand.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio.hpp>

#include "app/process.hpp"
#include "diag/runs.hpp"
#include "diag/parse.hpp"

namespace tv {

struct ToolInvocation {
  std::string program;
  std::vector<std::string> args;
};

// The fixed tool folders, then the absolute entries of PATH; the first regular file wins.
std::optional<std::filesystem::path> find_tool(const std::string& program);
ToolInvocation tool_invocation_new(const std::string& program, std::vector<std::string> fixed, const IpAddress& address);
// Starts the tool with LC_ALL and LANG set to "C", standard input from /dev/null and both
// output streams piped back.
std::variant<ChildProcess, SpawnFailure> tool_command(const std::filesystem::path& exe, const std::vector<std::string>& args);

// Reads one pipe to its end on a strand, keeping what arrived; each arrival pokes `wake`.
class PipeReader {
 public:
  PipeReader(asio::strand<asio::io_context::executor_type> strand, int fd, std::function<void()> wake);
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // All of these run on the strand.
  std::string& data() { return st_->data; }
  bool eof() const { return st_->eof; }
  const std::optional<std::string>& error() const { return st_->error; }
  void close();

 private:
  struct State {
    explicit State(asio::strand<asio::io_context::executor_type> s, int fd) : pipe(s, fd) {}
    asio::posix::stream_descriptor pipe;
    std::array<char, 8192> buf{};
    std::string data;
    bool eof = false;
    std::optional<std::string> error;
    std::function<void()> wake;
  };
  static void read_more(std::shared_ptr<State> st);
  std::shared_ptr<State> st_;
};

}  // namespace tv
