/*
 * Checks the window background picked at start, and checks how the theme choice is kept between
 * starts. theme_background takes the kept choice, if any, and whether the desktop is dark. "dark"
 * and "light" win over the desktop, while "system" or no choice follows it. read_theme_choice and
 * save_theme_choice share a window-theme file in the config folder of the AppFolders read from the
 * environment, which TempHome points at a temporary home. Only the three known names are written
 * or believed, and an oversized file reads as no choice with a line on stderr.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "host/shell/theme.h"
#include "tests/host/temp_home.h"

namespace {

struct ThemeCase {
  std::optional<std::string> choice;
  bool system_dark;
  bool dark;
};

class ThemeBackground : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(ThemeBackground, FollowsTheKeptChoiceThenTheDesktop) {
  const auto& c = GetParam();
  // Each reference colour is taken with the desktop flag set against its choice, so the two differ
  // only if an explicit choice wins over the desktop.
  const shell::Rgb dark = shell::theme_background("dark", false);
  const shell::Rgb light = shell::theme_background("light", true);
  EXPECT_NE(dark, light);
  EXPECT_EQ(shell::theme_background(c.choice, c.system_dark), c.dark ? dark : light);
}

INSTANTIATE_TEST_SUITE_P(Choices, ThemeBackground,
                         ::testing::Values(ThemeCase{"dark", false, true}, ThemeCase{"light", true, false},
                                           ThemeCase{"system", true, true}, ThemeCase{"system", false, false},
                                           ThemeCase{std::nullopt, true, true}, ThemeCase{std::nullopt, false, false}));

TEST(ThemeChoice, IsKeptInTheConfigFolderForTheNextStart) {
  TempHome home;
  const auto folders = core::AppFolders::from_environment();
  EXPECT_EQ(shell::read_theme_choice(folders), std::nullopt);
  shell::save_theme_choice(folders, "dark");
  EXPECT_EQ(shell::read_theme_choice(folders), "dark");
  shell::save_theme_choice(folders, "system");
  EXPECT_EQ(shell::read_theme_choice(folders), "system");
  // Anything else is neither written nor believed.
  shell::save_theme_choice(folders, "purple");
  EXPECT_EQ(shell::read_theme_choice(folders), "system");
  // Written straight to the file, past save_theme_choice, to show that the reader also refuses a
  // name it does not know.
  std::ofstream(folders.config + "/window-theme") << "purple";
  EXPECT_EQ(shell::read_theme_choice(folders), std::nullopt);
}

// The page may write the file: one far longer than a theme's name counts as
// no choice, is not read whole, and the log says why.
TEST(ThemeChoice, AnOversizedFileCountsAsNoneWithALogLine) {
  TempHome home;
  const auto folders = core::AppFolders::from_environment();
  shell::save_theme_choice(folders, "dark");
  {
    std::ofstream out(folders.config + "/window-theme");
    // 4 << 20 is 4 MiB of spaces after a valid name, so a reader that took the whole file and
    // trimmed it would still find "dark". The expected answer is none.
    out << "dark" << std::string(4 << 20, ' ');
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(shell::read_theme_choice(folders), std::nullopt);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("window-theme"), std::string::npos) << log;
  // A missing file is simply no choice, without a log line.
  std::filesystem::remove(folders.config + "/window-theme");
  testing::internal::CaptureStderr();
  EXPECT_EQ(shell::read_theme_choice(folders), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
