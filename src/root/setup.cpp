// The composition root's start-up: the shared states of every subsystem and the setup step.
#include <memory>

#include "account/state.hpp"
#include "api/client.hpp"
#include "api/devices.hpp"
#include "api/keychain.hpp"
#include "app/app.hpp"
#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "diag/runs.hpp"
#include "fs/watch.hpp"
#include "platform/view_state.hpp"
#include "ssh/state.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/org_engine.hpp"
#include "sync/engine/task.hpp"
#include "sync/watch/sync_watchers.hpp"
#include "transfer/transfers.hpp"
#include "update/state.hpp"
#include "vault/org/engine.hpp"
#include "wt/context.hpp"
#include "wt/fragment.hpp"

namespace tv {

void app_register_states(App& app) {
  // Registered in this order as their subsystems land: Watchers, SshState, Transfers,
  // AccountState, Diag, UpdateState.
  app.states.add(std::make_shared<Watchers>());
  app.states.add(std::make_shared<SshState>());
  app.states.add(std::make_shared<Transfers>());
  app.states.add(std::make_shared<AccountState>());
  app.states.add(std::make_shared<Diag>());
  app.states.add(std::make_shared<UpdateState>());
}

void app_setup(App& app) {
  // A. Language.
  if (auto dir = app_data_dir()) {
    std::lock_guard lock(settings_lock());
    set_ui_locale(startup_locale(app_settings_read(*dir)));
  }

  // B. Account file and account-service client.
  auto api = api_client_at_startup(app_data_dir());
  app.states.add(api);

  // C. Sync runtime and its background task.
  if (!app.states.get<SyncRuntime>()) {
    auto own = std::make_shared<OwnWrites>();
    auto rt = sync_runtime_new(home_dir(), app_data_dir(), device_name(), std::make_shared<OsKeyStore>(), api, own);
    if (rt->engine) {
      auto watchers = std::make_shared<SyncWatchers>();
      const SyncFolders folders{rt->engine->homeDir, rt->engine->appDataDir};
      std::weak_ptr<TriggerChannel> channel = rt->trigger;
      rt->watchers_ensure = [watchers, folders, own, channel] {
        sync_watchers_ensure(*watchers, folders, own, [channel](SyncTrigger t) {
          if (auto c = channel.lock()) c->send(static_cast<std::uint8_t>(t));
        });
      };
    }
    std::weak_ptr<SyncRuntime> weak = rt;
    // Stores, known hosts and the account hand their triggers to the runtime; a change of
    // account re-binds the engine first, so the interface sees the new account at once.
    set_sync_trigger_sink([weak](SyncTrigger t) {
      auto r = weak.lock();
      if (!r) return;
      if (t == SyncTrigger::AccountChanged && r->engine && sync_engine_attach(*r->engine)) {
        sync_emit(*r->engine, SyncEvent::of_state(sync_state_build(*r->engine)));
      }
      sync_send_trigger(*r, t);
    });
    app.states.add(rt);
    // The organization commands run on the same engine: one account, one pass lock, one log.
    auto orgs = std::make_shared<OrgRuntime>();
    if (rt->engine) orgs->engine = std::make_shared<SyncOrgEngine>(rt->engine);
    app.states.add(orgs);
    spawn_detached(sync_watch_task(weak, rt->trigger));
  }
  // D. Windows Terminal export: where its base folder is known (never on Linux) the fragment is
  // refreshed in the background; nothing waits for it or looks at its outcome.
  if (auto where = wt_store_path(); where && where->base_folder) {
    asio::post(runtime().blocking_pool(), [store = where->store, base = *where->base_folder] {
      wt_fragment_refresh(store, base);
    });
  }
  // E. Service panel state: panels are windows the shell opens; none without a window.
  auto view = std::make_shared<PlatformViewState>();
  if (WindowHost* host = app.window) {
    view->open_window = [host](WebWindowOptions options) { return host->open_web_window(std::move(options)); };
  }
  // The interface's development server, whose origin the panel never shows.
  view->dev_server = parse_http_url("http://localhost:1420");
  app.states.add(view);

  // F. Main window hook: closes the service panel with window "main".
  if (app.window) {
    std::weak_ptr<PlatformViewState> weak = view;
    app.window->on_main_destroyed([weak] {
      if (auto v = weak.lock()) platform_view_close(*v, false, 0);
    });
  }
}

}  // namespace tv
