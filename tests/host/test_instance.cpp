/*
 * Checks how one running instance is claimed per data folder. instance_bus_name leaves the
 * identifier unchanged for the default data folder and adds a distinct, valid suffix for any
 * other. Instance::claim falls back to a lock file when no session bus address is set, giving
 * primary to the first holder and secondary to later claims until that holder is released.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/app_config.h"
#include "host/shell/single_instance.h"
#include "tests/host/temp_home.h"

namespace {

TEST(InstanceBusName, FoldsInEveryDataFolderButTheDefault) {
  core::AppFolders folders;
  const std::string id(config::kIdentifier);
  // The default data folder, built from the account's home directory as getpwuid reports it,
  // yields the bare identifier.
  folders.local_data = std::string(getpwuid(getuid())->pw_dir) + "/.local/share/" + id;
  EXPECT_EQ(shell::instance_bus_name(id, folders), id);
  folders.local_data = "/tmp/a/.local/share/" + id;
  const std::string a = shell::instance_bus_name(id, folders);
  folders.local_data = "/tmp/b/.local/share/" + id;
  const std::string b = shell::instance_bus_name(id, folders);
  EXPECT_NE(a, b);
  // Both names start with the identifier and a dot and pass GLib's application-id check.
  for (const auto& name : {a, b}) {
    EXPECT_EQ(name.rfind(id + ".", 0), 0u) << name;
    EXPECT_TRUE(g_application_id_is_valid(name.c_str())) << name;
  }
}

TEST(Instance, WithoutABusTheLockFileLetsOneProgramInPerDataFolder) {
  TempHome home;
  // Unsetting the bus address and pointing XDG_RUNTIME_DIR into the temporary home make claim rely
  // on the lock file.
  home.unset("DBUS_SESSION_BUS_ADDRESS");
  home.set("XDG_RUNTIME_DIR", home.path());
  const auto folders = core::AppFolders::from_environment();
  auto first = shell::Instance::claim(config::kIdentifier, folders);
  EXPECT_EQ(first->role(), shell::Instance::Role::primary);
  // A second claim while first is alive, even from the same process, is secondary.
  EXPECT_EQ(shell::Instance::claim(config::kIdentifier, folders)->role(), shell::Instance::Role::secondary);
  // Another data folder is free.
  TempHome other;
  other.unset("DBUS_SESSION_BUS_ADDRESS");
  other.set("XDG_RUNTIME_DIR", other.path());
  EXPECT_EQ(shell::Instance::claim(config::kIdentifier, core::AppFolders::from_environment())->role(),
            shell::Instance::Role::primary);
  // Once the first is gone, the folder is free again.
  first.reset();
  EXPECT_EQ(shell::Instance::claim(config::kIdentifier, folders)->role(), shell::Instance::Role::primary);
}

TEST(Instance, ALockFileThatIsALinkIsReplacedAndTheLockStillTaken) {
  TempHome home;
  home.unset("DBUS_SESSION_BUS_ADDRESS");
  home.set("XDG_RUNTIME_DIR", home.path());
  const auto folders = core::AppFolders::from_environment();
  ASSERT_TRUE(core::make_dirs(folders.local_data));
  const std::string lock = core::join_path(folders.local_data, shell::Instance::kLockFileName);
  const std::string elsewhere = home.path() + "/elsewhere.txt";
  for (const std::string& target : {elsewhere, home.path() + "/missing"}) {
    std::filesystem::remove(lock);
    std::ofstream(elsewhere) << "keep";
    // The lock file is a link, once to a real file and once to a missing path. claim must replace
    // the link with a regular file rather than write through it, so the target keeps "keep" and
    // the missing path is never created.
    ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0);
    auto first = shell::Instance::claim(config::kIdentifier, folders);
    EXPECT_EQ(first->role(), shell::Instance::Role::primary);
    EXPECT_EQ(shell::Instance::claim(config::kIdentifier, folders)->role(), shell::Instance::Role::secondary) << target;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lock)));
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/missing"));
    std::ifstream in(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  }
}

}  // namespace
