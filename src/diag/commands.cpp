// The diagnostics commands: argument checks, target preparation, registration, then the run
// task; the answer is the run id, everything else arrives as events.
#include "diag/commands.hpp"

#include <chrono>

#include "app/dispatcher.hpp"
#include "diag/runs.hpp"
#include "diag/ping.hpp"
#include "diag/target.hpp"
#include "diag/tcp.hpp"
#include "diag/trace.hpp"

namespace tv {
namespace {

constexpr std::uint64_t kMaxCount = 10000;
constexpr std::uint64_t kMinInterval = 200;
constexpr std::uint64_t kMaxInterval = 5000;
constexpr std::uint64_t kMaxHops = 64;

// An absent count takes the command's default, while an explicit 0 passes through as a continuous
// run. The upper bound also keeps the narrowing cast exact.
Result<std::uint32_t> diag_count_check(std::optional<std::uint64_t> count, std::uint32_t def) {
  if (!count) return def;
  if (*count > kMaxCount) {
    return AppError::invalid_name("count: 1..=" + std::to_string(kMaxCount) + ", or 0 for a continuous run");
  }
  return static_cast<std::uint32_t>(*count);
}

// Without an argument the interval is 1000 ms. Both limits are themselves allowed.
Result<std::chrono::milliseconds> diag_interval_check(std::optional<std::uint64_t> ms) {
  const std::uint64_t v = ms.value_or(1000);
  if (v < kMinInterval || v > kMaxInterval) {
    return AppError::invalid_name("intervalMs: " + std::to_string(kMinInterval) + "..=" + std::to_string(kMaxInterval) +
                                  " ms");
  }
  return std::chrono::milliseconds(v);
}

// Unlike the commands that start a run, this one registers nothing and sends no events: the caller
// waits for the lookup and gets the addresses in the answer.
asio::awaitable<Result<Json>> cmd_diag_resolve(std::string target) {
  TV_CO_TRY(auto t, co_await diag_target_prepare(std::move(target)));
  auto strand = diag_strand();
  // Host and strand are parameters and not captures, so the coroutine's own frame holds them for
  // as long as the lookup is suspended.
  auto lookup = [](std::string host, asio::strand<asio::io_context::executor_type> s)
      -> asio::awaitable<std::optional<Result<AddressList>>> {
    // Lives in this frame, so it outlasts the awaited lookup that uses it.
    Wakeup wake(s);
    auto r = co_await diag_dns_lookup(std::move(host), wake, nullptr);
    co_return r;
  };
  auto job = lookup(t.host, strand);
  // Spawned on the same strand that the Wakeup was built with, so the lookup's steps run one at a
  // time there.
  auto r = co_await asio::co_spawn(strand, std::move(job), asio::use_awaitable);
  // The result has two layers: an empty optional means that time ran out, and a filled one holds
  // either the addresses or the lookup's own error.
  if (!r) co_return AppError::resolve(t.host, "the DNS lookup timed out");
  if (!*r) co_return std::move(*r).error();
  Json addresses = Json::array();
  for (const auto& a : r->value()) addresses.push_back(ip_text(a));
  Json j = Json::object();
  j["target"] = t.target;
  j["host"] = t.host;
  j["port"] = t.port;
  j["addresses"] = std::move(addresses);
  co_return j;
}

asio::awaitable<Result<Json>> cmd_diag_ping(std::shared_ptr<Diag> diag, std::string target,
                                            std::optional<std::uint64_t> count_arg,
                                            std::optional<std::uint64_t> interval_arg,
                                            std::optional<NotifyOptions> notify_arg, ChannelPtr on_event) {
  // The plain argument checks come before the awaited target preparation, so a bad number is
  // answered without that work. Registration comes last, so neither a bad argument nor a bad
  // target leaves a run behind.
  TV_CO_TRY(auto count, diag_count_check(count_arg, 10));
  TV_CO_TRY(auto interval, diag_interval_check(interval_arg));
  const NotifyOptions notify = notify_arg.value_or(NotifyOptions{});
  TV_CO_TRY(auto t, co_await diag_target_prepare(std::move(target)));
  auto sink = std::make_shared<DiagSink>(std::move(on_event));
  TV_CO_TRY(auto handle, diag->register_run(DiagKind::Ping, t.target, std::nullopt, notify));
  // Copied now because the handle is moved into the run task below, and the id is still needed for
  // the answer.
  const auto id = handle.runId;
  // Captures by value: this coroutine's frame ends with the co_return, so the body must not refer
  // to its locals. The context is handed in when the body is called.
  RunBody body = [t, count, interval, notify](RunContext& cx) {
    return diag_ping_run(cx, t, count, interval, notify);
  };
  diag_run_spawn(diag, sink, std::move(handle), std::move(body));
  co_return Json(id);
}

asio::awaitable<Result<Json>> cmd_diag_tcp(std::shared_ptr<Diag> diag, std::string target,
                                           std::optional<std::uint64_t> port_arg,
                                           std::optional<std::uint64_t> count_arg,
                                           std::optional<std::uint64_t> interval_arg,
                                           std::optional<NotifyOptions> notify_arg, ChannelPtr on_event) {
  // Four attempts by default, where ping makes ten.
  TV_CO_TRY(auto count, diag_count_check(count_arg, 4));
  TV_CO_TRY(auto interval, diag_interval_check(interval_arg));
  const NotifyOptions notify = notify_arg.value_or(NotifyOptions{});
  TV_CO_TRY(auto t, co_await diag_target_prepare(std::move(target)));
  // The port that came with the target applies unless the caller names one explicitly.
  std::uint16_t port = t.port;
  if (port_arg) {
    // Tested on the 64-bit value before narrowing, otherwise 65616 would wrap to port 80. Port 0
    // is refused as well.
    if (*port_arg < 1 || *port_arg > 65535) co_return AppError::invalid_name("port: 1..=65535");
    port = static_cast<std::uint16_t>(*port_arg);
  }
  auto sink = std::make_shared<DiagSink>(std::move(on_event));
  // The port in use is registered with the run, while ping and traceroute register none.
  TV_CO_TRY(auto handle, diag->register_run(DiagKind::Tcp, t.target, port, notify));
  const auto id = handle.runId;
  RunBody body = [t, port, count, interval, notify](RunContext& cx) {
    return diag_tcp_run(cx, t, port, count, interval, notify);
  };
  diag_run_spawn(diag, sink, std::move(handle), std::move(body));
  co_return Json(id);
}

asio::awaitable<Result<Json>> cmd_diag_traceroute(std::shared_ptr<Diag> diag, std::string target,
                                                  std::optional<std::uint64_t> hops_arg, ChannelPtr on_event) {
  const std::uint64_t hops = hops_arg.value_or(30);
  // Here 0 is an error and not a request for an endless run. The upper limit of 64 also makes the
  // cast to eight bits below exact.
  if (hops < 1 || hops > kMaxHops) co_return AppError::invalid_name("maxHops: 1..=" + std::to_string(kMaxHops));
  TV_CO_TRY(auto t, co_await diag_target_prepare(std::move(target)));
  auto sink = std::make_shared<DiagSink>(std::move(on_event));
  // Traceroute takes no notify argument, so its run is registered with default options.
  TV_CO_TRY(auto handle, diag->register_run(DiagKind::Traceroute, t.target, std::nullopt, NotifyOptions{}));
  const auto id = handle.runId;
  const auto max_hops = static_cast<std::uint8_t>(hops);
  RunBody body = [t, max_hops](RunContext& cx) { return diag_traceroute_run(cx, t, max_hops); };
  diag_run_spawn(diag, sink, std::move(handle), std::move(body));
  co_return Json(id);
}

// Answers null whatever the id was. The caller is not told here whether a run was stopped.
Result<Json> cmd_diag_cancel(std::shared_ptr<Diag> diag, std::uint32_t run_id) {
  diag->cancel(run_id);
  return Json(nullptr);
}

// A snapshot as a JSON array, empty when there are no runs.
Result<Json> cmd_diag_runs(std::shared_ptr<Diag> diag) {
  Json list = Json::array();
  for (const auto& r : diag->runs()) list.push_back(diag_run_json(r));
  return list;
}

}  // namespace

// Binds each command name to its function. The descriptors must stand in the order of the
// function's parameters, with State<Diag> for the leading shared pointer. The quoted names are
// what callers send, so renaming one, such as "intervalMs", breaks them even though the code still
// compiles. Coroutines go through async_command, and functions that return their result directly
// through sync_command.
void register_diag_commands(CommandTable& table) {
  // Has no State<Diag>, as a lookup does not touch the table of runs.
  table.add(async_command("diag_resolve", cmd_diag_resolve, Arg<std::string>{"target"}));
  table.add(async_command("diag_ping", cmd_diag_ping, State<Diag>, Arg<std::string>{"target"},
                          OptArg<std::uint64_t>{"count"}, OptArg<std::uint64_t>{"intervalMs"},
                          OptArg<NotifyOptions>{"notify"}, ChannelArg{"onEvent"}));
  table.add(async_command("diag_tcp", cmd_diag_tcp, State<Diag>, Arg<std::string>{"target"},
                          OptArg<std::uint64_t>{"port"}, OptArg<std::uint64_t>{"count"},
                          OptArg<std::uint64_t>{"intervalMs"}, OptArg<NotifyOptions>{"notify"},
                          ChannelArg{"onEvent"}));
  table.add(async_command("diag_traceroute", cmd_diag_traceroute, State<Diag>, Arg<std::string>{"target"},
                          OptArg<std::uint64_t>{"maxHops"}, ChannelArg{"onEvent"}));
  table.add(sync_command("diag_cancel", cmd_diag_cancel, State<Diag>, Arg<std::uint32_t>{"runId"}));
  table.add(sync_command("diag_runs", cmd_diag_runs, State<Diag>));
}

}  // namespace tv
