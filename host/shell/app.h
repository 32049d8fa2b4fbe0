// The shell: builder, application, the window "main" with its webview, the
// page scheme and the bridge. All GTK and WebKit work happens here, on the
// main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "host/shell/app_handle.h"
#include "host/shell/service.h"

namespace shell {

using WindowEventListener =
    std::function<void(const std::shared_ptr<AppHandle>& app, std::string_view label, WindowEvent& event)>;
using SetupHook = std::function<bool(AppHandle& app)>;
using Registrar = std::function<void(CommandRegistry&)>;

class App;

class Builder {
 public:
  // Adds commands to the one registry, in the order of the calls.
  Builder& register_commands(Registrar registrar);
  Builder& on_window_event(WindowEventListener listener);
  Builder& setup(SetupHook hook);

  // Builds the application: GTK, the web context, the window and its view.
  // Nothing is shown yet. nullptr and `error` set when it cannot be built
  // (also when two commands share a name).
  std::shared_ptr<App> build(std::unique_ptr<config::AppContext> context, std::string& error);

 private:
  std::vector<Registrar> registrars_;
  WindowEventListener listener_;
  SetupHook setup_;
};

class App : public AppHandle, public std::enable_shared_from_this<App> {
 public:
  ~App() override;
  // Shows the window and runs the main loop until an exit is requested or the
  // window is destroyed; returns the exit code.
  int run(const std::function<void()>& on_run_event);

  bool emit(const std::string& event, const Json& payload) override;
  void queue_destroy_window(std::string_view label) override;
  void request_exit(int code) override;

  struct Impl;

 private:
  friend class Builder;
  App();
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
