/*
 * Finds a system tool, builds its arguments, starts it with its output captured and collects that
 * output asynchronously. The pipe reader shares its state with the pending read, so the buffer
 * stays valid even if the reader is destroyed first.
 */
#include "diag/system.hpp"

#include <cstdlib>
#include <system_error>

namespace tv {

std::optional<std::filesystem::path> find_tool(const std::string& program) {
  std::vector<std::string> dirs = {"/sbin", "/usr/sbin", "/bin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"};
  if (const char* path = std::getenv("PATH")) {
    std::string p(path);
    std::size_t start = 0;
    while (true) {
      const auto colon = p.find(':', start);
      dirs.push_back(p.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const auto& d : dirs) {
    // Skips empty and relative entries, which would depend on the working directory: "/a::b"
    // yields "/a", "" and "b", and only "/a" is searched.
    if (d.empty() || d.front() != '/') continue;
    const auto candidate = std::filesystem::path(d) / program;
    std::error_code ec;
    // With the error code, a folder that cannot be examined counts as no match instead of
    // throwing.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

ToolInvocation tool_invocation_new(const std::string& program, std::vector<std::string> fixed, const IpAddress& address) {
  fixed.push_back(ip_text(address));
  return ToolInvocation{program, std::move(fixed)};
}

std::variant<ChildProcess, SpawnFailure> tool_command(const std::filesystem::path& exe,
                                                      const std::vector<std::string>& args) {
  SpawnOptions opts;
  // The C locale keeps the tool's messages untranslated and its decimal mark a dot.
  opts.env = {"LC_ALL=C", "LANG=C"};
  return spawn_captured(exe.string(), args, opts);
}

PipeReader::PipeReader(asio::strand<asio::io_context::executor_type> strand, int fd, std::function<void()> wake)
    : st_(std::make_shared<State>(strand, fd)) {
  st_->wake = std::move(wake);
  read_more(st_);
}

PipeReader::~PipeReader() { close(); }

void PipeReader::close() {
  asio::error_code ec;
  if (st_->pipe.is_open()) st_->pipe.close(ec);
}

void PipeReader::read_more(std::shared_ptr<State> st) {
  if (!st->pipe.is_open()) return;
  st->pipe.async_read_some(asio::buffer(st->buf), [st](const asio::error_code& ec, std::size_t n) {
    if (n > 0) st->data.append(st->buf.data(), n);
    if (ec == asio::error::eof) {
      st->eof = true;
    } else if (ec == asio::error::operation_aborted) {
      // Closing the pipe ends the pending read here, without a wake or another read.
      return;
    } else if (ec) {
      st->error = ec.message();
      // A read error also counts as the end, so whoever waits for eof does not wait forever.
      st->eof = true;
    } else {
      read_more(st);
    }
    if (st->wake) st->wake();
  });
}

}  // namespace tv
