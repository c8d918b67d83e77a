// The composition root's start-up: the shared states of every subsystem and the setup step.
#include <memory>

#include "account/state.hpp"
#include "api/client.hpp"
#include "app/app.hpp"
#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "diag/runs.hpp"
#include "fs/watch.hpp"
#include "platform/view_state.hpp"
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
  app.states.add(api_client_at_startup(app_data_dir()));

  // C. Sync state and background task: lands with the sync engine.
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
