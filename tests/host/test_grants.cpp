/*
 * Checks the command grant list in config against three sources: single answers from
 * is_command_granted, the "plugin:" names the host registers, and a fixed list of what the page
 * calls. The parameterized suite runs each GrantCase through is_command_granted with its window
 * label. The GrantList tests copy granted_commands into a vector and compare it whole, so its
 * order matters as well as its contents. A registry filled by register_all_commands also shows
 * which host commands exist at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "config/grants.h"
#include "host/app.h"
#include "host/shell/scope.h"
#include "tests/host/temp_home.h"

namespace {

// One row of the grant table: a command name, the window label it is asked from, and the answer
// expected.
struct GrantCase {
  const char* cmd;
  const char* window;
  bool granted;
};

class GrantCheck : public ::testing::TestWithParam<GrantCase> {};

TEST_P(GrantCheck, AnswersFromTheList) {
  const auto& c = GetParam();
  // The streamed command and window name the failing row, since all rows share one test name.
  EXPECT_EQ(config::is_command_granted(c.cmd, c.window), c.granted) << c.cmd << " @ " << c.window;
}

// Rows cover granted commands, refused neighbours from the same plugin, names nothing answers, and
// malformed variants; every row expected to be granted uses the window "main".
INSTANTIATE_TEST_SUITE_P(
    Commands, GrantCheck,
    ::testing::Values(
        GrantCase{"plugin:window|toggle_maximize", "main", true},
        GrantCase{"plugin:window|maximize", "main", false},
        GrantCase{"plugin:window|hide", "main", false},
        GrantCase{"plugin:window|set_size", "main", false},
        GrantCase{"plugin:window|set_title", "main", false},
        GrantCase{"plugin:window|internal_toggle_maximize", "main", true},
        GrantCase{"plugin:window|start_dragging", "main", true},
        GrantCase{"plugin:fs|read_text_file", "main", true},
        GrantCase{"plugin:fs|write_text_file", "main", true},
        // Bytes go through the page scheme, never as JSON numbers; the page
        // cuts no file and does its path texts itself.
        GrantCase{"plugin:fs|read_file", "main", false},
        GrantCase{"plugin:fs|write_file", "main", false},
        GrantCase{"plugin:fs|truncate", "main", false},
        GrantCase{"plugin:path|basename", "main", false},
        GrantCase{"plugin:path|is_absolute", "main", false},
        GrantCase{"plugin:path|join", "main", true},
        GrantCase{"plugin:fs|symlink", "main", false},
        GrantCase{"plugin:fs|chmod", "main", false},
        GrantCase{"plugin:dialog|open", "main", true},
        GrantCase{"plugin:dialog|ask", "main", false},
        // Names the shell does not answer are not granted either.
        GrantCase{"plugin:menu|popup", "main", false},
        GrantCase{"plugin:tray|set_tooltip", "main", false},
        GrantCase{"plugin:fs|open", "main", false},
        GrantCase{"plugin:fs|watch", "main", false},
        GrantCase{"plugin:app|shell_version", "main", false},
        GrantCase{"plugin:window|cursor_position", "main", false},
        GrantCase{"plugin:window|is_maximized", "main", true},
        GrantCase{"plugin:log|log", "main", false},
        // Exact names only: case, missing prefix or another window fail.
        GrantCase{"plugin:fs|Read_Text_File", "main", false},
        GrantCase{"fs|read_text_file", "main", false},
        GrantCase{"plugin:fs|read_text_file ", "main", false},
        GrantCase{"plugin:fs|read_text_file", "other", false},
        GrantCase{"plugin:fs|read_text_file", "", false},
        // The host's own commands are never on the list.
        GrantCase{"prepare_data_root", "main", false},
        GrantCase{"disk_space", "main", false}));

TEST(GrantList, IsExactlyTheServiceCommandsTheProgramRegisters) {
  TempHome home;
  // TempHome is constructed first so that from_environment reads the environment it sets up; the
  // remaining Scope arguments are left empty.
  shell::Scope scope(core::AppFolders::from_environment(), {}, {}, "");
  shell::CommandRegistry registry;
  host::register_all_commands(registry, scope);
  std::vector<std::string> registered;
  // rfind with position 0 is a prefix test, so only "plugin:" names are compared and host commands
  // such as prepare_data_root fall outside.
  for (auto& name : registry.names())
    if (name.rfind("plugin:", 0) == 0) registered.push_back(name);
  // granted keeps its own order while registered is sorted, so the equality below also requires
  // the grant list to be stored in sorted order.
  std::vector<std::string> granted(config::granted_commands().begin(), config::granted_commands().end());
  std::sort(registered.begin(), registered.end());
  EXPECT_EQ(granted, registered);
  // On a sorted list, adjacent_find returning end means no two neighbours are equal, so no name is
  // listed twice.
  EXPECT_TRUE(std::adjacent_find(granted.begin(), granted.end()) == granted.end());
  // Every granted command answers from the window "main".
  for (const auto& name : granted) EXPECT_TRUE(config::is_command_granted(name, "main")) << name;
}

// Exactly what the page calls, and nothing it does not: a command on this
// list is one more way in for a page that went wrong.
TEST(GrantList, IsExactlyTheCommandsThePageCalls) {
  // Kept in sorted order to match the list exactly; a new page call must be added here, to the
  // grant list, and to the registry for both GrantList tests to pass.
  const std::vector<std::string> expected = {
      "plugin:app|identifier", "plugin:app|name", "plugin:app|supports_multiple_windows", "plugin:app|version",
      "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
      "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
      "plugin:fs|copy_file", "plugin:fs|exists", "plugin:fs|lstat", "plugin:fs|mkdir", "plugin:fs|read_dir",
      "plugin:fs|read_text_file", "plugin:fs|remove", "plugin:fs|rename", "plugin:fs|stat",
      "plugin:fs|write_text_file",
      "plugin:path|join", "plugin:path|resolve_directory",
      "plugin:window|close", "plugin:window|destroy", "plugin:window|get_all_windows",
      "plugin:window|inner_position", "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
      "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
      "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
      "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
      "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible",
      "plugin:window|minimize", "plugin:window|outer_position", "plugin:window|outer_size",
      "plugin:window|scale_factor", "plugin:window|set_theme", "plugin:window|start_dragging",
      "plugin:window|theme", "plugin:window|title", "plugin:window|toggle_maximize"};
  std::vector<std::string> granted(config::granted_commands().begin(), config::granted_commands().end());
  EXPECT_EQ(granted, expected);
}

TEST(CommandList, HoldsNoHashOfAWholeFile) {
  // Hashes come with the import's own results; no command hashes a file alone.
  TempHome home;
  shell::Scope scope(core::AppFolders::from_environment(), {}, {}, "");
  shell::CommandRegistry registry;
  host::register_all_commands(registry, scope);
  // find gives nullptr for an unregistered name; the two non-null checks show the registry was
  // filled, so a missing hash_file is not just an empty registry.
  EXPECT_EQ(registry.find("hash_file"), nullptr);
  EXPECT_NE(registry.find("thumbnail_file"), nullptr);
  EXPECT_NE(registry.find("ingest_files"), nullptr);
}

}  // namespace
