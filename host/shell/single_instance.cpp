#include "host/shell/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gio/gio.h>

#include "host/shell/gobject.h"

namespace shell {
namespace {

// A bus that has not answered by then is taken as no bus.
constexpr int kBusTimeoutMs = 5000;

bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // Without an address GLib looks for the per-user bus socket; anything else
  // (starting a bus for the X display) is not tried.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Opens the lock file, creating it when missing. A link, a pipe or anything
// else that is not a regular file in its place is removed and a file made
// anew: a lock taken through a link would lock whatever it points to, and a
// lock that cannot be taken would let two programs onto one catalogue.
core::Fd open_lock_file(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    core::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat st;
    if (fd.get() >= 0) {
      if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        return fd;
      }
    } else if (errno != ELOOP && errno != ENXIO) {
      return fd;  // a folder, no permission: nothing to replace
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return core::Fd(-1);
  }
  errno = ELOOP;
  return core::Fd(-1);
}

}  // namespace

std::string instance_bus_name(std::string_view identifier, const core::AppFolders& folders) {
  const std::string id(identifier);
  // The default is the one of the user's own home as the system knows it, so
  // a profile in another HOME (a test's, a second user setting) is told apart.
  const struct passwd* user = ::getpwuid(::getuid());
  if (user && user->pw_dir && folders.local_data == core::join_path(std::string(user->pw_dir) + "/.local/share", id))
    return id;
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, folders.local_data.c_str(), -1);
  std::string name = id + ".data_" + std::string(digest).substr(0, 16);
  g_free(digest);
  return name;
}

std::unique_ptr<Instance> Instance::claim(std::string_view identifier, const core::AppFolders& folders) {
  std::unique_ptr<Instance> self(new Instance());

  if (session_bus_configured()) {
    const std::string name = instance_bus_name(identifier, folders);
    GApplication* app = g_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GCancellable* cancel = g_cancellable_new();
    std::atomic<bool> done{false};
    std::thread watchdog([cancel, &done] {
      for (int waited = 0; waited < kBusTimeoutMs && !done.load(); waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!done.load()) g_cancellable_cancel(cancel);
    });
    GErrorPtr error;
    const bool registered = g_application_register(app, cancel, error.out());
    done.store(true);
    watchdog.join();
    g_object_unref(cancel);
    if (registered && g_application_get_is_remote(app)) {
      // The first program shows its window; this one ends.
      g_application_activate(app);
      if (GDBusConnection* bus = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(app);
      self->role_ = Role::secondary;
      return self;
    }
    if (registered) {
      self->app_ = app;
      g_signal_connect(app, "activate", G_CALLBACK(Instance::activated), self.get());
    } else {
      std::fprintf(stderr, "moravel: session bus not used: %s\n", error.message().c_str());
      g_object_unref(app);
    }
  }

  // The lock file: held as long as this process runs, released by the
  // system whatever way it ends.
  if (core::make_dirs(folders.local_data)) {
    const std::string path = core::join_path(folders.local_data, kLockFileName);
    core::Fd fd = open_lock_file(path);
    if (fd.get() < 0) {
      std::fprintf(stderr, "moravel: 无法使用锁文件 %s：%s\n", path.c_str(), std::strerror(errno));
    } else {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        std::fprintf(stderr, "moravel: 这个数据文件夹正由另一个运行中的程序使用：%s\n", folders.local_data.c_str());
        self->role_ = Role::secondary;
        return self;
      }
      self->lock_ = std::move(fd);
    }
  }
  return self;
}

Instance::~Instance() {
  if (app_) {
    g_signal_handlers_disconnect_by_data(app_, this);
    g_object_unref(app_);
  }
}

void Instance::on_present(std::function<void()> present) { present_ = std::move(present); }

void Instance::activated(GApplication*, gpointer self) {
  auto* instance = static_cast<Instance*>(self);
  if (instance->present_) instance->present_();
}

}  // namespace shell
