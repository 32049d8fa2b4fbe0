/*
 * Checks three shell helpers with tables of cases. is_own_origin accepts only the moravel scheme
 * with a host of exactly localhost, with no port and no user part, and it treats an empty text or
 * a null pointer as foreign. byte_path turns a percent-encoded request path into an absolute file
 * path, or refuses it. event_script builds the script text that carries a named event and its JSON
 * payload to the page. Each case pairs one input with the single answer expected.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/shell/app_impl.h"

namespace {

struct OriginCase {
  const char* uri;
  bool own;
};
class OwnOrigin : public testing::TestWithParam<OriginCase> {};
TEST_P(OwnOrigin, OnlyOurSchemeAndHost) { EXPECT_EQ(shell::is_own_origin(GetParam().uri), GetParam().own); }
INSTANTIATE_TEST_SUITE_P(
    Uris, OwnOrigin,
    testing::Values(OriginCase{"moravel://localhost/index.html", true}, OriginCase{"moravel://localhost/", true},
                    OriginCase{"moravel://localhost", true}, OriginCase{"moravel://localhost/__fs/home/a", true},
                    OriginCase{"moravel://localhost.example.com/", false},
                    OriginCase{"moravel://localhostx/", false}, OriginCase{"moravel://localhost:8080/", false},
                    OriginCase{"moravel://user@localhost/", false}, OriginCase{"moravel://other/", false},
                    OriginCase{"https://localhost/", false}, OriginCase{"file:///etc/passwd", false},
                    OriginCase{"about:blank", false}, OriginCase{"", false}, OriginCase{nullptr, false}));

struct BytePathCase {
  std::string encoded;
  std::optional<std::string> path;
};
class BytePath : public testing::TestWithParam<BytePathCase> {};
// Empty segments are dropped and a trailing slash is removed, so "home//u/" gives "/home/u" and an
// empty text gives the root. "%25" becomes a literal percent sign and is not decoded a second
// time.
TEST_P(BytePath, DecodesEachSegment) { EXPECT_EQ(shell::byte_path(GetParam().encoded), GetParam().path); }
INSTANTIATE_TEST_SUITE_P(
    Requests, BytePath,
    testing::Values(BytePathCase{"home/u/a.jpg", "/home/u/a.jpg"},
                    BytePathCase{"home/u/a%20b%E5%9B%BE.jpg", "/home/u/a b图.jpg"},
                    BytePathCase{"home//u/", "/home/u"}, BytePathCase{"", "/"},
                    BytePathCase{"home/100%25/x", "/home/100%/x"},
                    // A NUL would end the name early and reach another file.
                    BytePathCase{"home/a%00.jpg/x", std::nullopt}, BytePathCase{"%00", std::nullopt}));

TEST(EventScript, PayloadsThatAreNotValidUtf8DoNotBreakTheEvent) {
  std::string script;
  // The byte 0xff is not valid UTF-8. Building the script must not throw, and the raw byte must
  // not reach the script text.
  ASSERT_NO_THROW(script = shell::event_script("window:resized", shell::Json(std::string("a\xff" "b"))));
  EXPECT_EQ(script.find('\xff'), std::string::npos);
}

TEST(EventScript, NamesAndTextsStayInsideTheirStrings) {
  // The name holds quotes and a closing parenthesis, and the payload holds a closing script tag
  // and U+2028. The name must come out with its quotes escaped, and the raw separator must not
  // appear anywhere in the script.
  std::string script = shell::event_script("x\");alert(1);(\"", shell::Json("</script>\u2028"));
  EXPECT_NE(script.find("\"x\\\");alert(1);(\\\"\""), std::string::npos) << script;
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
}

}  // namespace
