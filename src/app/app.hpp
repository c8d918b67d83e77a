#pragma once
// The application being run: its shared states and the hooks that the window shell (or the
// headless client) provides.

#include <functional>
#include <memory>

#include "app/result.hpp"
#include "app/states.hpp"
#include "app/web_window.hpp"

namespace tv {

// What the back end needs of a window; the GTK shell implements it, the headless client has none.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Runs `fn` when window "main" is destroyed.
  virtual void on_main_destroyed(std::function<void()> fn) = 0;
  // Opens a window of its own with a web view that has no bridge to the dispatcher and no
  // access to the program's own scheme. Called from any thread but the window's; waits.
  virtual Result<std::shared_ptr<WebWindow>> open_web_window(WebWindowOptions options) = 0;
};

struct App {
  StateRegistry states;
  // Runs work on the window's thread (the thread of the dispatcher and the synchronous commands).
  std::function<void(std::function<void()>)> post_main;
  WindowHost* window = nullptr;
};

// Registers the shared states that exist from the first moment, in their fixed order.
void app_register_states(App& app);
// The setup step: runs once on the window's thread before the first command call.
void app_setup(App& app);

}  // namespace tv
