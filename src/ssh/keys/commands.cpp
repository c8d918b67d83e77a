#include "ssh/keys/commands.hpp"

#include <memory>

#include "app/dispatcher.hpp"
#include "app/paths.hpp"
#include "ssh/config/config.hpp"
#include "ssh/config/edit.hpp"
#include "ssh/keys/generate.hpp"
#include "ssh/keys/list.hpp"

namespace tv {
namespace {

asio::awaitable<Result<Json>> cmd_ssh_config_read() {
  TV_CO_TRY(std::filesystem::path home, home_dir());
  auto job = [home]() -> Result<Json> {
    TV_TRY(SshConfigText file, ssh_config_text_read(ssh_config_path(home)));
    return ssh_config_file_json(file);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_ssh_config_write(std::string text, std::string original, bool overwrite) {
  TV_CO_TRY(std::filesystem::path home, home_dir());
  auto job = [home, text = std::move(text), original = std::move(original), overwrite]() -> Result<Json> {
    TV_TRY(SshConfigWriteResult written, ssh_config_text_write(home, text, original, overwrite));
    return ssh_config_write_result_json(written);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_ssh_keys_list() {
  TV_CO_TRY(std::filesystem::path home, home_dir());
  auto job = [home]() -> Result<Json> { return ssh_keys_list_json(home); };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_ssh_key_generate(GenerateRequest request) {
  // Held by pointer so that the passphrase has one home that the job consumes and wipes,
  // on every path, instead of copies in the closure.
  auto req = std::make_shared<GenerateRequest>(std::move(request));
  auto home = home_dir();
  if (!home) co_return std::move(home).error();
  const std::filesystem::path dir = *home / ".ssh";
  auto job = [dir, req]() -> Result<Json> {
    TV_CHECK(ssh_key_generate(dir, *req));
    return Json(nullptr);
  };
  Result<Json> r = co_await run_blocking(job);
  req->passphrase.reset();
  co_return r;
}

asio::awaitable<Result<Json>> cmd_ssh_key_delete(std::string name) {
  TV_CO_TRY(std::filesystem::path home, home_dir());
  auto job = [home, name]() -> Result<Json> {
    TV_CHECK(ssh_key_delete(home / ".ssh", name));
    return Json(nullptr);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

}  // namespace

void register_ssh_keys_commands(CommandTable& table) {
  table.add(async_command("ssh_config_read", cmd_ssh_config_read));
  table.add(async_command("ssh_config_write", cmd_ssh_config_write, Arg<std::string>{"text"},
                          Arg<std::string>{"original"}, Arg<bool>{"overwrite"}));
  table.add(async_command("ssh_keys_list", cmd_ssh_keys_list));
  table.add(async_command("ssh_key_generate", cmd_ssh_key_generate, Arg<GenerateRequest>{"request"}));
  table.add(async_command("ssh_key_delete", cmd_ssh_key_delete, Arg<std::string>{"name"}));
}

}  // namespace tv
