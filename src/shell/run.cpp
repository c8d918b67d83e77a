// Start-up: the shared states, the facilities, the dispatcher, the window and the setup step.
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app.hpp"
#include "app/dumpable.hpp"
#include "shell/shell.hpp"
#include "wt/context.hpp"

namespace tv::shell {
namespace {

int start_failure(const char* what) {
  std::fprintf(stderr, "Tessivar failed to start: %s\n", what);
  return 1;
}

// WebKit's script engine lets a small heap grow to four times what is live before it collects:
// during a terminal flood that is over a hundred megabytes of the emulator's short-lived objects
// in the web process. Capped at twice what is live, the flood leaves half as much, and start-up
// is no slower (the engine's small-heap mode, at 1.2 times, cost the first paint ~50 ms). A
// value the user set is kept.
void tune_web_engine() { g_setenv("JSC_heapGrowthMaxIncrease", "1", FALSE); }

}  // namespace

int run(int argc, char** argv) {
  // The web process inherits our environment, and this is its only way to hear engine options;
  // set before any thread of ours could read the environment.
  tune_web_engine();
  // Before anything secret can reach memory.
  if (!process_mark_not_dumpable()) return start_failure("the process could not be kept out of core dumps");
  if (sodium_init() < 0) return start_failure("the crypto library could not be initialised");

  Options options;
#ifdef TESSIVAR_AUTOMATION
  gboolean automation = FALSE;
  gchar* pretend_windows = nullptr;
  GOptionEntry entries[] = {
      {"automation", 0, 0, G_OPTION_ARG_NONE, &automation, "Let WebDriver drive the window", nullptr},
      {"pretend-windows", 0, 0, G_OPTION_ARG_FILENAME, &pretend_windows,
       "With --automation: show the page as on Windows, with Windows Terminal's files under DIR", "DIR"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
#else
  GOptionEntry* entries = nullptr;
#endif

  // 1. The shared states that exist from the first moment, in their fixed order.
  auto app = std::make_shared<App>();
  app->post_main = [](std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  };
  app_register_states(*app);

  // 2. Facilities: desktop notifications (diagnostics) and the updater (UpdateState, one of the
  // shared states above) are driven by the back end only.

  // 3. The dispatcher is installed with the window's bridge (below); 4. app_setup runs once
  // the window exists. 5. The application context is fixed at build time (app/context.hpp and
  // the embedded table), so there is nothing to build on a thread of its own.

  GError* err = nullptr;
  if (!gtk_init_with_args(&argc, &argv, nullptr, entries, nullptr, &err)) {
    std::string msg = err ? err->message : "no usable display";
    const bool bad_option = err && err->domain == G_OPTION_ERROR;
    if (err) g_error_free(err);
    if (bad_option) {
      msg = "invalid command line: " + msg;
    } else if (!gdk_display_get_default()) {
      msg = "cannot open a display (" + msg + ")";
    }
    return start_failure(msg.c_str());
  }
#ifdef TESSIVAR_AUTOMATION
  options.automation = automation != FALSE;
  if (pretend_windows) {
    if (!options.automation) return start_failure("invalid command line: --pretend-windows needs --automation");
    options.pretend_windows = true;
    wt_set_base_folder(std::filesystem::path(pretend_windows));
    g_free(pretend_windows);
  }
#endif

  // 6. Window "main" and its page, then the setup step before any event is handled. Asking
  // for the page first starts the web process while the setup step reads its files; the page
  // is served, and its calls answered, only once the event loop runs.
  auto window = std::make_unique<MainWindow>(*app, options);
  app->window = window.get();
  window->load_page();
  app_setup(*app);
#ifdef TESSIVAR_AUTOMATION
  if (g_getenv("TESSIVAR_REPORT_FIRST_PAINT")) {
    std::fprintf(stderr, "tessivar: main loop at %.1f\n", static_cast<double>(g_get_real_time()) / 1000.0);
  }
#endif
  gtk_main();
  // Nothing is saved at exit; running work ends with the process.
  app->window = nullptr;
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace tv::shell
