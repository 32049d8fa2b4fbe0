/*
 * Registers each service's commands on one registry, with file access and dialogs sharing the
 * scope.
 */
#include "host/shell/services/register.h"

#include "host/shell/services/app_event.h"
#include "host/shell/services/clipboard.h"
#include "host/shell/services/dialog.h"
#include "host/shell/services/fs.h"
#include "host/shell/services/path.h"
#include "host/shell/services/window.h"

namespace services {

void register_all(shell::CommandRegistry& registry, shell::Scope& scope) {
  fs::register_fs(registry, scope);
  dialog::register_dialog(registry, scope);
  // Folders are read from the environment once here and shared by the path and window services.
  const auto folders = shell::AppFolders::from_environment();
  path::register_path(registry, folders);
  window::register_window(registry, folders);
  app_event::register_event(registry);
  app_event::register_app(registry);
  clipboard::register_clipboard(registry);
}

}  // namespace services
