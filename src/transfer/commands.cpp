/*
 * Connects the transfer commands to the dispatcher. A start resolves both places, registers an id
 * with a cancel flag and launches a job holding all it needs; a cancel finds its transfer by that
 * id through the shared Transfers.
 */
#include "transfer/commands.hpp"

#include "ssh/sftp/slot.hpp"
#include "ssh/state.hpp"
#include "transfer/job.hpp"
#include "transfer/transfers.hpp"

namespace tv {

namespace {

asio::awaitable<Result<Endpoint>> endpoint_of(std::shared_ptr<SshState> ssh, const Location& l) {
  // No session means the local machine, which a default Endpoint stands for.
  if (!l.session) co_return Endpoint{};
  TV_CO_TRY(auto client, co_await sftp_session_get(ssh, *l.session));
  auto session = ssh->session_get(*l.session);
  // The session is looked up after the wait and may be gone by then; the alias is then empty.
  co_return Endpoint{l.session, std::move(client), session ? session->alias : std::string()};
}

// Fails only while it resolves the two places; every later outcome reaches the interface as
// events of the job.
asio::awaitable<Result<Json>> cmd_transfer_start(std::shared_ptr<SshState> ssh, std::shared_ptr<Transfers> transfers,
                                                 TransferRequest request, ChannelPtr on_event) {
  TV_CO_TRY(auto from, co_await endpoint_of(ssh, request.from));
  TV_CO_TRY(auto to, co_await endpoint_of(ssh, request.to));
  // Registered only after both places resolved, so a failed start leaves no entry behind.
  auto [id, flag] = transfers->add();
  TransferJob job;
  job.id = id;
  job.transfers = transfers;
  job.from = std::move(from);
  job.to = std::move(to);
  job.sources = std::move(request.sources);
  job.dest_dir = std::move(request.dest_dir);
  job.mode = request.mode;
  job.channel = std::move(on_event);
  job.cancel = flag;
  transfer_launch(std::move(job));
  co_return Json(id);
}

Result<Json> cmd_transfer_cancel(std::shared_ptr<Transfers> transfers, std::uint32_t id) {
  // This only passes on the request; the null answer does not say that the job has stopped.
  transfers->cancel(id);
  return Json(nullptr);
}

}  // namespace

void register_transfer_commands(CommandTable& table) {
  table.add(async_command("transfer_start", cmd_transfer_start, State<SshState>, State<Transfers>,
                          Arg<TransferRequest>{"request"}, ChannelArg{"onEvent"}));
  table.add(sync_command("transfer_cancel", cmd_transfer_cancel, State<Transfers>, Arg<std::uint32_t>{"id"}));
}

}  // namespace tv
