// The two update commands: the check replaces the pending slot on success; the install answers
// only when it fails, since the program restarts otherwise.
#include "update/commands.hpp"

#include "api/client.hpp"
#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "update/check.hpp"
#include "update/install.hpp"

namespace tv {
namespace {

asio::awaitable<Result<Json>> cmd_app_check_update(std::shared_ptr<ApiClient> api, std::shared_ptr<UpdateState> state) {
  const Url server = api_server_url(*api);
  auto job = [server, state]() -> Result<Json> {
    TV_TRY(CheckOutcome checked, update_check(server, *state));
    std::optional<PendingUpdate> pending;
    if (checked.candidate) pending = PendingUpdate{std::move(*checked.candidate), server.serialize()};
    state->put_pending(std::move(pending));
    return std::move(checked.info);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_app_install_update(ChannelPtr progress, std::shared_ptr<ApiClient> api,
                                                     std::shared_ptr<UpdateState> state) {
  const Url server = api_server_url(*api);
  // A task that ends abnormally is an install that failed, with the failure's text.
  auto job = [server, state, progress]() -> Result<Json> {
    try {
      return update_install(server, *state, progress);
    } catch (const std::exception& ex) {
      return AppError::text(ErrorCode::UpdateFailed, ex.what());
    }
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

}  // namespace

void register_update_commands(CommandTable& table) {
  table.add(async_command("app_check_update", cmd_app_check_update, State<ApiClient>, State<UpdateState>));
  table.add(async_command("app_install_update", cmd_app_install_update, ChannelArg{"onProgress"}, State<ApiClient>,
                          State<UpdateState>));
}

}  // namespace tv
