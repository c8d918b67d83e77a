#pragma once
// What the back end asks of the window shell for a web view of its own window (the service
// panel): the shell builds it on the window's thread, calls the handlers there, and carries
// out the operations there too, whatever thread asks.

#include <functional>
#include <memory>
#include <string>

#include "app/result.hpp"

namespace tv {

struct WebWindowHandlers {
  // Every navigation of the page or of a frame in it: true lets it load.
  std::function<bool(const std::string& uri)> navigation;
  // A request for a new window (always refused by the shell).
  std::function<void(const std::string& uri)> new_window;
  // A download request (always refused by the shell).
  std::function<void(const std::string& uri)> download;
  // A page started (finished = false) or finished loading.
  std::function<void(const std::string& uri, bool finished)> load;
  std::function<void(const std::string& title)> title;
  // The window is being destroyed (by the user or by `close`).
  std::function<void()> destroyed;
};

struct WebWindowOptions {
  std::string label;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  std::string url;
  WebWindowHandlers handlers;
};

// A window with a web view in it. Calls block until the window's thread has done them; they
// may come from any thread, the window's own included.
class WebWindow {
 public:
  virtual ~WebWindow() = default;
  virtual Status load(const std::string& url) = 0;
  virtual Status eval(const std::string& script) = 0;
  virtual Status reload() = 0;
  virtual Result<std::string> uri() = 0;
  // Brings the window to the front.
  virtual void present() = 0;
  // Removes the view's cookies and stored site data.
  virtual void clear_data() = 0;
  virtual void close() = 0;
};

}  // namespace tv
