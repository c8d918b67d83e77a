/*
 * Traces the route to a host by running an external program and turning its output lines into hop
 * events. diag_traceroute_run resolves the host, then gives each candidate command line to
 * tool_run until one is found. tool_run drains the child's output through pipe readers and passes
 * each line to handle_line, which adds to the TraceState the final summary is built from. The
 * program list is process-wide and guarded by a mutex.
 */
#include "diag/trace.hpp"

#include <cerrno>
#include <mutex>

#include "app/text.hpp"

namespace tv {

namespace {
std::mutex& programs_mu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::string>& programs_slot() {
  static std::vector<std::string> p = {"traceroute", "tracepath"};
  return p;
}
}  // namespace

void set_trace_programs(std::vector<std::string> programs) {
  std::lock_guard lock(programs_mu());
  // An empty list restores the default pair.
  programs_slot() = programs.empty() ? std::vector<std::string>{"traceroute", "tracepath"} : std::move(programs);
}

std::vector<ToolInvocation> trace_candidates(const IpAddress& destination, std::uint8_t max_hops) {
  std::vector<std::string> names;
  {
    // The names are copied so that the lock isn't held while the command lines are built.
    std::lock_guard lock(programs_mu());
    names = programs_slot();
  }
  const std::string hops = std::to_string(max_hops);
  std::vector<ToolInvocation> out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first candidate takes traceroute's command line, the second tracepath's.
    if (i % 2 == 0) {
      out.push_back(tool_invocation_new(names[i], {"-n", "-q", "1", "-w", "2", "-m", hops}, destination));
    } else {
      out.push_back(tool_invocation_new(names[i], {"-n", "-m", hops}, destination));
    }
  }
  return out;
}

namespace {

// The limit as the message names it; tests shorten the limit itself.
constexpr int kTraceLimitMinutes = 10;

// NotFound alone lets the next candidate run; the other endings stop the search.
enum class Ending { NotFound, Finished, Cancelled, Failed };

struct TraceState {
  IpAddress destination;
  std::vector<TraceHop> hops;
  std::uint32_t highest = 0;
};

// Skips lines that are empty after trimming, so "\n  \nbad host\n" gives "bad host"; text with no
// such line gives an empty string.
std::string first_blank_free_line(const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    auto line = trim_unicode(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (!line.empty()) return line;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return {};
}

void handle_line(RunContext& cx, TraceState& st, std::string_view line) {
  auto hop = trace_line_parse(line);
  // Hop numbers must rise. A tool that prints hops 1, 1, 2 yields events for 1 and 2 only, and the
  // first line for a hop wins.
  if (!hop || hop->hop <= st.highest) return;
  st.highest = hop->hop;
  std::optional<std::string> addr;
  if (hop->address) addr = ip_text(*hop->address);
  cx.sink->emit(diag_hop_event(hop->hop, addr, hop->probes));
  st.hops.push_back(std::move(*hop));
  // The totals are rebuilt from all hops so far and assigned, not added, to the run record. The
  // lock covers just those two writes.
  const auto summary = trace_summary_build(st.hops, st.destination);
  std::lock_guard lock(cx.handle.run->mu);
  cx.handle.run->rec.sent = summary.sent;
  cx.handle.run->rec.received = summary.received;
}

asio::awaitable<Ending> tool_run(RunContext& cx, TraceState& st, const ToolInvocation& inv,
                                 std::optional<AppError>& error) {
  auto exe = find_tool(inv.program);
  if (!exe) co_return Ending::NotFound;
  auto started = tool_command(*exe, inv.args);
  if (auto* f = std::get_if<SpawnFailure>(&started)) {
    // A program that can't be started because it doesn't exist counts as not found too, so the
    // next candidate still gets its turn.
    if (f->error == ENOENT) co_return Ending::NotFound;
    error = AppError::other(inv.program + ": " + os_error_text(f->error));
    co_return Ending::Failed;
  }
  auto child = std::move(std::get<ChildProcess>(started));
  const int out_fd = child.release_stdout();
  const int err_fd = child.release_stderr();
  if (out_fd < 0 || err_fd < 0) {
    error = AppError::other(inv.program + ": no output");
    co_return Ending::Failed;
  }
  auto& wake = *cx.wake;
  PipeReader out(wake.strand(), out_fd, wake.poker());
  PipeReader err(wake.strand(), err_fd, wake.poker());
  const auto deadline = DiagClock::now() + diag_timings().trace_limit;

  auto stop_tool = [&] {
    // A killed child is waited for so that it doesn't stay behind as a zombie.
    if (child.kill()) child.wait();
    err.close();
    out.close();
  };
  // Lines while the output is open; then the exit, under the same limit and cancel.
  while (true) {
    if (cx.cancelled()) {
      stop_tool();
      co_return Ending::Cancelled;
    }
    if (DiagClock::now() >= deadline) {
      stop_tool();
      error = AppError::text(ErrorCode::Timeout, inv.program + " did not finish in " + std::to_string(kTraceLimitMinutes) +
                                                     " minutes");
      co_return Ending::Failed;
    }
    auto& data = out.data();
    const auto nl = data.find('\n');
    if (nl != std::string::npos) {
      const std::string line = data.substr(0, nl + 1);
      data.erase(0, nl + 1);
      handle_line(cx, st, line);
      // One line per pass, so cancel and the deadline are checked between lines even when much
      // output is buffered.
      continue;
    }
    if (out.error()) {
      stop_tool();
      error = AppError::other(inv.program + ": " + *out.error());
      co_return Ending::Failed;
    }
    if (out.eof()) {
      // The last line may lack its newline; it is handled once, and the emptied buffer leads to
      // the exit check on the next pass.
      if (!data.empty()) {
        const std::string line = std::move(data);
        data.clear();
        handle_line(cx, st, line);
        continue;
      }
      // Standard error must reach its end as well, since its text may become the error message
      // below. The exit itself is polled, hence the 10 ms wait.
      if (err.eof() && child.try_wait()) break;
      co_await wake.wait_until(std::min(deadline, DiagClock::now() + std::chrono::milliseconds(10)));
      continue;
    }
    co_await wake.wait_until(deadline);
  }
  // Hops outweigh the exit code: a tool that printed five hops and exited with 1 still finished.
  // With no hops and a nonzero exit, the first line of standard error explains the failure.
  if (!st.hops.empty() || child.exit_code() == std::optional<int>(0)) co_return Ending::Finished;
  std::string line = first_blank_free_line(err.data());
  error = AppError::other(inv.program + ": " + (line.empty() ? std::string("no route") : line));
  co_return Ending::Failed;
}

}  // namespace

asio::awaitable<RunOutcome> diag_traceroute_run(RunContext& cx, DiagTarget target, std::uint8_t max_hops) {
  RunOutcome out;
  out.summary = diag_summary_build(RunStats{});
  auto guard = co_await diag_run_guard(cx, target.host);
  if (!guard) {
    out.error = std::move(guard).error();
    co_return out;
  }
  if (!*guard) co_return out;
  TraceState st{**guard, {}, 0};
  const auto candidates = trace_candidates(st.destination, max_hops);
  bool any_found = false;
  for (const auto& inv : candidates) {
    std::optional<AppError> error;
    const Ending e = co_await tool_run(cx, st, inv, error);
    if (e == Ending::NotFound) continue;
    any_found = true;
    out.error = std::move(error);
    break;
  }
  if (!any_found) {
    std::string names;
    for (const auto& inv : candidates) names += (names.empty() ? "" : " / ") + inv.program;
    out.error = AppError::text(ErrorCode::ToolUnavailable, names);
    co_return out;
  }
  // Built after a failure or cancel as well, so hops found before a timeout are kept beside the
  // error.
  out.summary = trace_summary_build(st.hops, st.destination);
  co_return out;
}

}  // namespace tv
