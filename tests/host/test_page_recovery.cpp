// The parts of bringing the page back after its web process ended that need
// no window: when to reload, the log line, the log's rotation, the address.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "host/shell/page_recovery.h"
#include "tests/host/temp_home.h"

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(PageEnds, TheThirdEndWithinAMinuteStopsTheReloads) {
  // A fixed instant keeps the cases independent of the current time.
  const auto t0 = shell::PageEnds::Clock::time_point{} + 1000s;
  struct Case {
    const char* name;
    std::vector<std::chrono::seconds> at;  // after t0
    bool last_reloads;
  };
  // Worked example: ends at 0 s, 10 s and 59 s are three within a minute, so reloading stops. At
  // 60 s the first end has dropped out. In burst_after_calm, 100 s, 101 s and 102 s stop reloading
  // although the end at 0 s is long past.
  const Case cases[] = {
      {"first", {0s}, true},
      {"second", {0s, 10s}, true},
      {"third_within_a_minute", {0s, 10s, 59s}, false},
      {"third_after_a_minute", {0s, 10s, 60s}, true},
      {"spread_out", {0s, 50s, 100s, 150s}, true},
      {"burst_after_calm", {0s, 100s, 101s, 102s}, false},
  };
  for (const auto& c : cases) {
    shell::PageEnds ends;
    bool reload = true;
    // Each case starts from a fresh PageEnds, and only the last record's answer is kept.
    for (auto s : c.at) reload = ends.record(t0 + s);
    EXPECT_EQ(reload, c.last_reloads) << c.name;
  }
}

TEST(PageEndLog, HasTheFieldsOfThePagesLog) {
  const auto when = std::chrono::system_clock::time_point{} + 1'765'650'000'123ms;
  const std::string line = shell::page_end_log_line("crashed", when);
  // Exactly one newline, at the end, so the entry appends to the log as one line.
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto entry = nlohmann::json::parse(line);
  EXPECT_EQ(entry["time"], "2025-12-13T18:20:00.123Z");
  EXPECT_EQ(entry["kind"], "web-process.terminated");
  EXPECT_NE(entry["message"].get<std::string>().find("crashed"), std::string::npos);
  EXPECT_TRUE(entry["name"].is_string());
  EXPECT_TRUE(entry["stack"].is_string());
  EXPECT_EQ(entry["extra"]["reason"], "crashed");
}

// The logs folder is never made by the test, yet the first append succeeds.
TEST(PageEndLog, AppendsAndRotatesAtOneMebibyte) {
  TempHome home;
  const std::string folder = home.path() + "/logs";
  const std::string log = folder + "/error.log";
  ASSERT_TRUE(shell::append_error_log(folder, "a\n").ok());
  ASSERT_TRUE(shell::append_error_log(folder, "b\n").ok());
  EXPECT_EQ(slurp(log), "a\nb\n");
  // At 1 MiB the log becomes error.log.1 (replacing an older one).
  std::ofstream(log + ".1") << "oldest";
  // A log already at the rotation size is moved to error.log.1 on the next append, replacing
  // "oldest" as the size check shows. The new line then starts a fresh log.
  std::ofstream(log, std::ios::binary) << std::string(shell::kErrorLogRotateBytes, 'x');
  ASSERT_TRUE(shell::append_error_log(folder, "c\n").ok());
  EXPECT_EQ(slurp(log), "c\n");
  EXPECT_EQ(stdfs::file_size(log + ".1"), shell::kErrorLogRotateBytes);
  // A log that is a link is not written through.
  stdfs::remove(log);
  std::ofstream(home.path() + "/elsewhere") << "keep";
  stdfs::create_symlink(home.path() + "/elsewhere", log);
  // The append fails instead of following the link, and the link's target is left untouched.
  EXPECT_FALSE(shell::append_error_log(folder, "d\n").ok());
  EXPECT_EQ(slurp(home.path() + "/elsewhere"), "keep");
}

TEST(PageEndLog, TheReloadedAddressCarriesTheMark) {
  // The mark joins any existing query with & and always goes before the fragment.
  EXPECT_EQ(shell::reloaded_uri("moravel://localhost/index.html"), "moravel://localhost/index.html?reloaded=crash");
  EXPECT_EQ(shell::reloaded_uri("moravel://localhost/index.html?a=1#/x"),
            "moravel://localhost/index.html?a=1&reloaded=crash#/x");
}

}  // namespace
