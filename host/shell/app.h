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

// A call from the page that no service took.
struct CommandCall {
  std::string name;
  Json args;  // always an object
  Context& context;
  std::shared_ptr<AppHandle> app;
  Responder respond;
};

// True when it handled (and answered) the call.
using CommandHandler = std::function<bool(CommandCall&)>;
using WindowEventListener =
    std::function<void(const std::shared_ptr<AppHandle>& app, std::string_view label, WindowEvent& event)>;
using SetupHook = std::function<bool(AppHandle& app)>;
using ServiceRegistrar = std::function<void(ServiceRegistry&)>;

class App;

class Builder {
 public:
  // Services start in the order they are registered.
  Builder& register_service(ServiceRegistrar registrar);
  Builder& invoke_handler(CommandHandler handler);
  Builder& on_window_event(WindowEventListener listener);
  Builder& setup(SetupHook hook);

  // Builds the application: GTK, the web context, the window and its view.
  // Nothing is shown yet. nullptr and `error` set when it cannot be built.
  std::shared_ptr<App> build(std::unique_ptr<config::AppContext> context, std::string& error);

 private:
  std::vector<ServiceRegistrar> registrars_;
  CommandHandler handler_;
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
