// The composition root's start-up: the shared states of every subsystem and the setup step.
#include <memory>

#include "api/client.hpp"
#include "app/app.hpp"
#include "app/paths.hpp"
#include "app/settings.hpp"
#include "diag/runs.hpp"
#include "fs/watch.hpp"
#include "ssh/state.hpp"

namespace tv {

void app_register_states(App& app) {
  // Registered in this order as their subsystems land: Watchers, SshState, Transfers,
  // AccountState, Diag, UpdateState.
  app.states.add(std::make_shared<Watchers>());
  app.states.add(std::make_shared<SshState>());
  // Transfers and AccountState come here when their subsystems land.
  app.states.add(std::make_shared<Diag>());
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
  // D. Windows Terminal export: Windows Terminal's folders are never known on Linux.
  // E. Service panel state: lands with the service panel.
  // F. Main window hook: closes the service panel with window "main". The panel's state
  // lands with the service panel; until then the hook has nothing to close.
  if (app.window) {
    app.window->on_main_destroyed([] {});
  }
}

}  // namespace tv
