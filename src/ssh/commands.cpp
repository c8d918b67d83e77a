// The session commands: connect, disconnect, prompt answers and terminals.
#include "ssh/commands.hpp"

#include <thread>

#include "app/dispatcher.hpp"
#include "app/paths.hpp"
#include "ssh/config/config.hpp"
#include "ssh/known_hosts/files.hpp"
#include "ssh/session/connect.hpp"
#include "ssh/session/terminal.hpp"
#include "ssh/state.hpp"

namespace tv {

namespace {

// Runs `f` on a thread of its own (it blocks on the network and on the user) and resumes the
// caller on its executor with the result.
template <class T>
asio::awaitable<T> on_own_thread(std::function<T()> f) {
  // The caller's executor is read before the thread starts, because the result has to be posted
  // back to it.
  auto ex = co_await asio::this_coro::executor;
  auto init = [f = std::move(f), ex](auto handler) mutable {
    // Nothing joins the detached thread, so it owns all it touches: the job and the completion
    // handler are moved in, the executor is copied. `f` has to report failure through T, since an
    // exception leaving a thread function ends the program.
    std::thread([f = std::move(f), ex, h = std::move(handler)]() mutable {
      T r = f();
      // Calling the handler directly would resume the coroutine on the worker thread. The result
      // is moved along because `r` dies with the thread function.
      asio::post(ex, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
    }).detach();
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(std::move(init), asio::use_awaitable);
}

// A null channel is accepted: the stage is dropped and connecting goes on.
void send_stage(const ChannelPtr& ch, const char* stage) {
  if (ch) ssh_event_json(*ch, Json{{"type", "stage"}, {"stage", stage}});
}

// Every failure returns before the session table is touched, so a failed connect leaves no entry
// behind. The config is read through run_blocking, while the connect gets its own thread because
// it may wait for the user.
asio::awaitable<Result<Json>> ssh_connect(std::shared_ptr<SshState> state, std::string alias, ChannelPtr on_event) {
  {
    // The block ends the lock before the first co_await, as a mutex must not be held across a
    // suspension. If session 7 is open for the alias, the answer is sessionId 7 with created
    // false, and no stage is sent; an entry with a closed handle does not count.
    std::lock_guard lock(state->sessions_mu);
    for (const auto& [id, s] : state->sessions) {
      if (s.alias == alias && s.handle && !s.handle->is_closed())
        co_return Json{{"sessionId", id}, {"created", false}};
    }
  }
  auto home = home_dir();
  if (!home) co_return home.error();
  const std::string local_user = default_ssh_user();
  auto read = [home = *home, alias, local_user]() -> Result<SshHost> {
    const ParsedSshConfig config = ssh_config_load(ssh_config_path(home), home);
    return ssh_host_resolve(config.blocks, alias, home, local_user);
  };
  Result<SshHost> resolved = co_await run_blocking(read);
  if (!resolved) co_return std::move(resolved).error();
  SshHost host = std::move(resolved).value();
  auto own = app_known_hosts_path();
  if (!own) co_return own.error();
  // Checked before the first stage is sent, so a refused host produces an error and no
  // "connecting" event.
  if (auto refused = ssh_host_connect_check(host); !refused) co_return std::move(refused).error();

  send_stage(on_event, "connecting");
  ConnectRequest req;
  req.host = host;
  // A user set for the resolved host wins; the local name is the fallback.
  req.user = host.user.value_or(local_user);
  req.home = *home;
  req.own_known_hosts = *own;
  req.user_known_hosts = user_known_hosts_path(*home);
  req.prompts = state->prompts;
  req.channel = on_event;

  // Named, not a temporary: g++ 12 destroys temporaries of a co_await expression twice.
  std::function<Result<ssh_session>()> job = [req] { return ssh_connect_blocking(req); };
  Result<ssh_session> s = co_await on_own_thread<Result<ssh_session>>(std::move(job));
  if (!s) co_return std::move(s).error();

  SshHandle handle = SshConnection::start(*s, connection_settings(host));
  send_stage(on_event, "connected");

  // fetch_add returns the value before the increment: with the counter at 4, this session gets 4
  // and the next one 5. Being atomic, it needs no lock.
  const std::uint32_t id = state->next_session_id.fetch_add(1);
  {
    std::lock_guard lock(state->sessions_mu);
    // Sessions whose connection has ended are swept out here, on the next successful connect; the
    // reuse test above merely skips them.
    std::erase_if(state->sessions, [](const auto& kv) { return !kv.second.handle || kv.second.handle->is_closed(); });
  }
  // Declared outside the locked block, so that whatever the slot held is destroyed after the mutex
  // is released. For an unused id, operator[] creates an empty entry and `old` stays empty.
  SshSession old;
  {
    std::lock_guard lock(state->sessions_mu);
    auto& slot = state->sessions[id];
    old = std::move(slot);
    slot = SshSession{alias, handle, nullptr, std::make_shared<StatsLock>()};
  }
  co_return Json{{"sessionId", id}, {"created", true}};
}

// An unknown id, or a second disconnect of the same one, is no error: the answer is null either
// way.
asio::awaitable<Result<Json>> ssh_disconnect(std::shared_ptr<SshState> state, std::uint32_t id) {
  std::optional<SshSession> entry;
  {
    std::lock_guard lock(state->sessions_mu);
    auto it = state->sessions.find(id);
    if (it != state->sessions.end()) {
      entry = std::move(it->second);
      state->sessions.erase(it);
    }
  }
  // Awaited after the lock is released. The entry has already left the table, so lookups miss the
  // session while it is closing.
  if (entry && entry->handle) co_await entry->handle->disconnect();
  co_return Json(nullptr);
}

}  // namespace

void register_ssh_commands(CommandTable& table) {
  // The dispatcher overwrites the call's argument texts once read: passwords travel in them.
  table.add(sync_command(
      "ssh_answer",
      [](std::shared_ptr<SshState> state, std::uint32_t id, PromptAnswer answer) -> Result<Json> {
        // The connect job holds the same prompts object as `req.prompts`, which is how an answer
        // arriving here reaches a connect waiting on its own thread.
        return Json(prompt_answer(*state->prompts, id, std::move(answer)));
      },
      State<SshState>, Arg<std::uint32_t>{"promptId"}, Arg<PromptAnswer>{"answer"}));
  table.add(async_command("ssh_connect", ssh_connect, State<SshState>, Arg<std::string>{"alias"},
                          ChannelArg{"onEvent"}));
  table.add(async_command("ssh_disconnect", ssh_disconnect, State<SshState>, Arg<std::uint32_t>{"sessionId"}));
  table.add(async_command(
      "ssh_terminal_open",
      [](std::shared_ptr<SshState> state, std::uint32_t session_id, std::uint32_t cols, std::uint32_t rows,
         ChannelPtr out) -> asio::awaitable<Result<Json>> {
        // The session matters just for opening; write, resize and close below pass their `id` with
        // `state->terminals` and look up no session.
        auto s = state->session_get(session_id);
        if (!s) co_return std::move(s).error();
        co_return co_await ssh_terminal_open(state->terminals, s->handle, cols, rows, std::move(out));
      },
      State<SshState>, Arg<std::uint32_t>{"sessionId"}, Arg<std::uint32_t>{"cols"}, Arg<std::uint32_t>{"rows"},
      ChannelArg{"onOutput"}));
  table.add(async_command(
      "ssh_terminal_write",
      [](std::shared_ptr<SshState> state, std::uint32_t id, std::string data) -> asio::awaitable<Result<Json>> {
        co_return co_await ssh_terminal_write(state->terminals, id, std::move(data));
      },
      State<SshState>, Arg<std::uint32_t>{"id"}, Arg<std::string>{"data"}));
  table.add(async_command(
      "ssh_terminal_resize",
      [](std::shared_ptr<SshState> state, std::uint32_t id, std::uint32_t cols,
         std::uint32_t rows) -> asio::awaitable<Result<Json>> {
        co_return co_await ssh_terminal_resize(state->terminals, id, cols, rows);
      },
      State<SshState>, Arg<std::uint32_t>{"id"}, Arg<std::uint32_t>{"cols"}, Arg<std::uint32_t>{"rows"}));
  table.add(async_command(
      "ssh_terminal_close",
      [](std::shared_ptr<SshState> state, std::uint32_t id) -> asio::awaitable<Result<Json>> {
        co_return co_await ssh_terminal_close(state->terminals, id);
      },
      State<SshState>, Arg<std::uint32_t>{"id"}));
}

}  // namespace tv
