// `app_open_url`: the link allow-list follows the account service's configured server, so the
// command is wired here, where the foundation meets the account client.
#include "root/open_url.hpp"

#include "api/client.hpp"
#include "app/dispatcher.hpp"
#include "app/links.hpp"

namespace tv {
namespace {

asio::awaitable<Result<Json>> cmd_app_open_url(std::shared_ptr<ApiClient> api, std::string url) {
  TV_CO_TRY(std::string checked, link_check(url, api_server_url(*api)));
  auto job = [checked]() -> Result<Json> {
    TV_CHECK(open_in_browser(checked));
    return Json(nullptr);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

}  // namespace

void register_link_commands(CommandTable& table) {
  table.add(async_command("app_open_url", cmd_app_open_url, State<ApiClient>, Arg<std::string>{"url"}));
}

}  // namespace tv
