#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "config/grants.h"

namespace {

struct GrantCase {
  const char* cmd;
  const char* window;
  bool granted;
};

class GrantCheck : public ::testing::TestWithParam<GrantCase> {};

TEST_P(GrantCheck, AnswersFromTheList) {
  const auto& c = GetParam();
  EXPECT_EQ(config::is_command_granted(c.cmd, c.window), c.granted) << c.cmd << " @ " << c.window;
}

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
        GrantCase{"plugin:fs|read_file", "main", true},
        GrantCase{"plugin:fs|write_text_file", "main", true},
        GrantCase{"plugin:fs|symlink", "main", false},
        GrantCase{"plugin:fs|chmod", "main", false},
        GrantCase{"plugin:dialog|open", "main", true},
        GrantCase{"plugin:dialog|ask", "main", false},
        GrantCase{"plugin:menu|popup", "main", true},
        GrantCase{"plugin:tray|set_tooltip", "main", true},
        GrantCase{"plugin:log|log", "main", false},
        // Exact names only: case, missing prefix or another window fail.
        GrantCase{"plugin:fs|Read_File", "main", false},
        GrantCase{"fs|read_file", "main", false},
        GrantCase{"plugin:fs|read_file ", "main", false},
        GrantCase{"plugin:fs|read_file", "other", false},
        GrantCase{"plugin:fs|read_file", "", false},
        // The host's own commands are never on the list.
        GrantCase{"prepare_data_root", "main", false},
        GrantCase{"disk_space", "main", false}));

TEST(GrantList, HoldsEachCommandOnceAndCountsPerNamespace) {
  const auto& names = config::granted_commands();
  EXPECT_EQ(names.size(), 125u);
  std::map<std::string, int> per_ns;
  for (auto n : names) {
    auto bar = n.find('|');
    ASSERT_NE(bar, std::string_view::npos);
    per_ns[std::string(n.substr(7, bar - 7))]++;
  }
  const std::map<std::string, int> expected = {
      {"app", 8},  {"dialog", 3},    {"event", 4}, {"fs", 24},      {"image", 5},  {"menu", 22},
      {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 34}};
  EXPECT_EQ(per_ns, expected);
  EXPECT_TRUE(std::adjacent_find(names.begin(), names.end()) == names.end());
}

}  // namespace
