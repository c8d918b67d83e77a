// The composition root's start-up: the shared states of every subsystem and the setup step.
#include <memory>

#include "api/client.hpp"
#include "app/app.hpp"
#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "diag/runs.hpp"
#include "fs/watch.hpp"
#include "ssh/state.hpp"
#include "transfer/transfers.hpp"
#include "update/state.hpp"
#include "wt/context.hpp"
#include "wt/fragment.hpp"

namespace tv {

void app_register_states(App& app) {
  // Registered in this order as their subsystems land: Watchers, SshState, Transfers,
  // AccountState, Diag, UpdateState.
  app.states.add(std::make_shared<Watchers>());
  app.states.add(std::make_shared<SshState>());
  app.states.add(std::make_shared<Transfers>());
  // AccountState comes here when its subsystem lands.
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
  app.states.add(api_client_at_startup(app_data_dir()));

  // C. Sync state and background task: lands with the sync engine.
  // D. Windows Terminal export: where its base folder is known (never on Linux) the fragment is
  // refreshed in the background; nothing waits for it or looks at its outcome.
  if (auto where = wt_store_path(); where && where->base_folder) {
    asio::post(runtime().blocking_pool(), [store = where->store, base = *where->base_folder] {
      wt_fragment_refresh(store, base);
    });
  }
  // E. Service panel state: lands with the service panel.
  // F. Main window hook: closes the service panel with window "main". The panel's state
  // lands with the service panel; until then the hook has nothing to close.
  if (app.window) {
    app.window->on_main_destroyed([] {});
  }
}

}  // namespace tv
