/*
 * Checks how host::run ends when start-up fails, and checks the start-up pieces it relies on. Each
 * failure test runs host::run inside a death-test child and expects exit code 101 with a matching
 * message on stderr. The context builder is passed in as a function, so a test can make it throw,
 * return null, or report through its exception text where it ran. The remaining tests cover the
 * plain version parser and the built-in context's page files, version and window title.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include "config/app_config.h"
#include "host/app.h"

namespace {

class StartupFailure : public testing::Test {
 protected:
  // The threadsafe style re-executes the test binary for each EXPECT_EXIT instead of forking a
  // process that may already hold threads. GTEST_FLAG_SET sets this shared flag before every test
  // in the fixture.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartupFailure, ContextThatThrowsEndsWith101) {
  EXPECT_EXIT(host::run([]() -> std::unique_ptr<config::AppContext> { throw std::runtime_error("broken"); }),
              testing::ExitedWithCode(101), "application context.*broken");
}

TEST_F(StartupFailure, ContextThatIsMissingEndsWith101) {
  EXPECT_EXIT(host::run([] { return std::unique_ptr<config::AppContext>(); }), testing::ExitedWithCode(101),
              "application context");
}

// Without a display the application cannot be built: no window, code 101.
TEST_F(StartupFailure, ApplicationThatCannotBeBuiltEndsWith101) {
  // The display variables are cleared inside the death-test child only, so the parent test process
  // keeps its environment.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        host::run();
      },
      testing::ExitedWithCode(101), "failed to build the application:");
}

// The builder reports where it ran through its failure message.
TEST_F(StartupFailure, ContextIsBuiltOnAThreadWithAnEightMiBStack) {
  EXPECT_EXIT(host::run([]() -> std::unique_ptr<config::AppContext> {
                pthread_attr_t attr;
                size_t size = 0;
                // pthread_getattr_np on the calling thread reports the stack that thread really
                // got, so the size describes the thread that runs the builder.
                pthread_getattr_np(pthread_self(), &attr);
                pthread_attr_getstacksize(&attr, &size);
                pthread_attr_destroy(&attr);
                // getpid equals gettid only on the process's main thread, so the text tells which
                // kind of thread ran the builder. The expected 8388608 is 8 × 1024 × 1024 bytes.
                bool main_thread = getpid() == gettid();
                throw std::runtime_error("stack " + std::to_string(size) + (main_thread ? " main" : " other"));
              }),
              testing::ExitedWithCode(101), "stack 8388608 other");
}

struct SemVerCase {
  std::string text;
  bool ok;
  unsigned major, minor, patch;
};
class SemVerParse : public testing::TestWithParam<SemVerCase> {};
TEST_P(SemVerParse, ParsesOnlyPlainVersions) {
  config::SemVer v;
  const auto& c = GetParam();
  ASSERT_EQ(config::parse_semver(c.text, v), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
  }
}
INSTANTIATE_TEST_SUITE_P(Texts, SemVerParse,
                         testing::Values(SemVerCase{"1.0.5", true, 1, 0, 5}, SemVerCase{"10.20.30", true, 10, 20, 30},
                                         SemVerCase{"1.0", false}, SemVerCase{"1.0.5.0", false},
                                         SemVerCase{"01.0.5", false}, SemVerCase{"1..5", false},
                                         SemVerCase{"1.0.x", false}, SemVerCase{"", false},
                                         SemVerCase{"-1.0.5", false}));

// Builds the real context, so the expected version and title must match the packaged values.
TEST(AppContext, CarriesThePageAndTheWindow) {
  auto ctx = config::build_app_context();
  ASSERT_NE(ctx->files, nullptr);
  EXPECT_NE(ctx->files->find("index.html"), nullptr);
  EXPECT_EQ(ctx->package.version_text, "1.0.5");
  EXPECT_EQ(ctx->config.window.title, "Moravel图册管理");
}

}  // namespace
