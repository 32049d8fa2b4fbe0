// One running program per data folder. A second start with the same data
// folder asks the first to present its window and ends. The first holds the
// application identifier on the session bus (with the data folder folded in
// when it is not the default one) and a lock file in $APPLOCALDATA, which
// alone guards the catalogue when there is no session bus.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/core/files.h"
#include "host/core/folders.h"

typedef struct _GApplication GApplication;
typedef void* gpointer;

namespace shell {

// The name on the session bus: the identifier for the default data folder
// (~/.local/share/<identifier> of the user's home in the password database),
// else the identifier followed by a part made from the data folder's path,
// so programs on different data folders run side by side.
std::string instance_bus_name(std::string_view identifier, const core::AppFolders& folders);

class Instance {
 public:
  enum class Role { primary, secondary };

  // Claims the data folder for this process. Never waits long for a bus: with
  // no session bus address the lock file alone decides, and a bus that does
  // not answer within a few seconds counts as none.
  static std::unique_ptr<Instance> claim(std::string_view identifier, const core::AppFolders& folders);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  Role role() const { return role_; }
  // Runs on the main loop when a second start asks this one to show itself.
  void on_present(std::function<void()> present);

  // The lock file's name inside $APPLOCALDATA.
  static constexpr const char* kLockFileName = "moravel.lock";

 private:
  Instance() = default;
  static void activated(GApplication*, gpointer self);

  Role role_ = Role::primary;
  GApplication* app_ = nullptr;
  core::Fd lock_;
  std::function<void()> present_;
};

}  // namespace shell
