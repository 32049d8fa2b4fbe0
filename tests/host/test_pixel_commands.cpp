#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <thread>
#include <fstream>
#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glib.h>

#include "config/scope.h"
#include "host/core/ingest/ingest.h"
#include "host/core/pixels/derived_cache.h"
#include "host/ingest_commands.h"
#include "host/pixel_commands.h"
#include "host/shell/body_pipe.h"
#include "host/shell/scope.h"
#include "host/shell/services/worker.h"
#include "tests/host/picture_fixtures.h"
#include "tests/host/byte_answers.h"
#include "tests/host/route_calls.h"
#include "tests/host/temp_home.h"

namespace stdfs = std::filesystem;
using shell::Json;

namespace {

class PixelCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path();
    lib_ = home_ + "/my lib";
    src_ = home_ + "/photos";
    stdfs::create_directories(lib_);
    stdfs::create_directories(src_);
    stdfs::create_directories(home_ + "/outside");
    auto folders = shell::AppFolders::from_environment();
    scope_ = std::make_unique<shell::Scope>(folders, config::scope_allow(), config::scope_deny(), "");
    ASSERT_TRUE(scope_->allow_directory(lib_, true, shell::kLibraryGrant).ok());
    ASSERT_TRUE(scope_->allow_directory(src_, true, shell::kSourceGrant).ok());
    host::register_pixel_commands(registry_, *scope_);
    context_.emit = [this](const std::string& event, const Json& payload) {
      if (event == "workshop-intake") events_.push_back(payload);
    };
  }

  shell::Reply call(const std::string& name, const Json& args) {
    auto answer = std::make_shared<std::promise<shell::Reply>>();
    registry_.dispatch(name, context_, args, [answer](shell::Reply r) { answer->set_value(std::move(r)); });
    return answer->get_future().get();
  }

  // One request as the page scheme hands it to the route: `body` read
  // through the cap `max` (the route's own by default).
  shell::ByteResponse route(const std::string& path, shell::RouteRequest request, const std::string& body = "",
                            std::size_t max = 0) {
    const shell::PageRoute* r = registry_.find_route(path);
    EXPECT_TRUE(r) << path;
    if (!r) return {};
    request.rest = path.substr(r->prefix.size());
    if (!body.empty()) request.stream = body_of(body, max ? max : r->max_body);
    return answer_of(*r, std::move(request));
  }

  // The main loop runs until the intake's done event has come.
  void wait_for_done() {
    auto done = [&] { return !events_.empty() && events_.back()["done"] == true; };
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  }

  // `count` JPEGs of w×h in the source folder; their paths.
  std::vector<std::string> photos(int count, int w, int h) {
    std::vector<std::string> out;
    const std::string jpeg = jpeg_with_orientation(w, h, 1);
    for (int i = 0; i < count; ++i) {
      out.push_back(src_ + "/p" + std::to_string(i) + ".jpg");
      spit(out.back(), jpeg + std::to_string(i));  // a hash each
    }
    return out;
  }

  TempHome temp_;
  std::string home_, lib_, src_;
  std::unique_ptr<shell::Scope> scope_;
  shell::CommandRegistry registry_;
  shell::Context context_;
  std::vector<Json> events_;
};

TEST_F(PixelCommandTest, IntakeAnswersAtOnceThenStreamsEveryPhotoInGroupsEndingWithDone) {
  auto paths = photos(20, 640, 480);
  paths.push_back(home_ + "/outside/x.jpg");
  paths.push_back(src_ + "/missing.jpg");
  auto answer = call("workshop_intake", Json{{"job", "j"}, {"paths", paths}});
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(*answer, (Json{{"job", "j"}, {"total", paths.size()}}));
  wait_for_done();

  std::map<std::size_t, Json> items;
  for (std::size_t e = 0; e < events_.size(); ++e) {
    EXPECT_EQ(events_[e]["job"], "j");
    EXPECT_EQ(events_[e]["done"], e + 1 == events_.size());
    EXPECT_LE(events_[e]["items"].size(), 8u);
    for (const auto& item : events_[e]["items"]) EXPECT_TRUE(items.emplace(item["index"].get<std::size_t>(), item).second);
  }
  ASSERT_EQ(items.size(), paths.size());
  for (std::size_t i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i]["ok"], true);
    EXPECT_EQ(items[i]["hash"], ingest::hash_file(paths[i])->hash);
    EXPECT_EQ(items[i]["width"], 640);
    const std::string tile = items[i]["tile"];
    const std::string prefix = "moravel://localhost";
    ASSERT_EQ(tile.rfind(prefix, 0), 0u);
    auto served = route(tile.substr(prefix.size()), {"GET", "", ""});
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.content_type, "image/jpeg");
    // Opened off the main loop: the page streams it from the open file.
    GdkPixbuf* pb = decode(streamed(served));
    ASSERT_TRUE(pb);
    EXPECT_EQ(gdk_pixbuf_get_width(pb), 400);
    g_object_unref(pb);
  }
  EXPECT_EQ(items[20]["code"], "out_of_scope");
  EXPECT_EQ(items[21]["ok"], false);
  EXPECT_EQ(items[21]["error"].get<std::string>().rfind("读取文件失败（", 0), 0u);
}

TEST_F(PixelCommandTest, CancelledIntakeDropsThePhotosNotStartedAndStillEnds) {
  auto paths = photos(60, 2400, 1800);
  ASSERT_TRUE(call("workshop_intake", Json{{"job", "c"}, {"paths", paths}}).ok());
  ASSERT_TRUE(call("workshop_intake_cancel", Json{{"job", "c"}}).ok());
  wait_for_done();
  std::size_t made = 0;
  for (const auto& e : events_) made += e["items"].size();
  EXPECT_LT(made, paths.size());
  // An empty job ends at once; cancelling an unknown job is no fault.
  events_.clear();
  ASSERT_TRUE(call("workshop_intake", Json{{"job", "e"}, {"paths", Json::array()}}).ok());
  wait_for_done();
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_TRUE(call("workshop_intake_cancel", Json{{"job", "nobody"}}).ok());
}

TEST_F(PixelCommandTest, DisplayCopyChecksItsArgumentsAndTheScope) {
  auto paths = photos(1, 900, 600);
  const std::string hash = ingest::hash_file(paths[0])->hash;
  auto copy = call("display_copy", Json{{"path", paths[0]}, {"hash", hash}, {"size", 300}});
  ASSERT_TRUE(copy.ok()) << copy.message();
  EXPECT_EQ(*copy, (Json{{"url", "moravel://localhost/__derived/" + hash + "-300.jpg"}, {"width", 300}, {"height", 200}}));
  // The original fits: the page shows it from its own address.
  auto original = call("display_copy", Json{{"path", paths[0]}, {"hash", hash}, {"size", 900}});
  ASSERT_TRUE(original.ok()) << original.message();
  EXPECT_EQ(*original, (Json{{"original", true}, {"width", 900}, {"height", 600}}));
  struct Case {
    Json args;
    core::Errc code;
  } cases[] = {
      {{{"path", home_ + "/outside/x.jpg"}, {"hash", hash}, {"size", 300}}, core::Errc::out_of_scope},
      {{{"path", paths[0]}, {"hash", "abc"}, {"size", 300}}, core::Errc::invalid_argument},
      {{{"path", paths[0]}, {"hash", hash}, {"size", 100000}}, core::Errc::invalid_argument},
      {{{"path", paths[0]}, {"hash", hash}, {"size", "300"}}, core::Errc::invalid_argument},
      {{{"path", paths[0]}, {"hash", std::string(64, 'b')}, {"size", 300}}, core::Errc::hash_mismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(call("display_copy", c.args).code(), c.code) << c.args.dump();
}

// The program's cache held to one byte: everything beyond what is held goes.
class PixelCommandTinyCacheTest : public PixelCommandTest {
 protected:
  void SetUp() override {
    temp_.set("MORAVEL_DERIVED_CACHE_BYTES", "1");
    PixelCommandTest::SetUp();
  }
  bool cached(const std::string& url) {
    const std::string prefix = "moravel://localhost/__derived/";
    return stdfs::exists(pixels::app_derived_cache().dir() + "/" + url.substr(prefix.size()));
  }
};

TEST_F(PixelCommandTinyCacheTest, WorkshopCopiesStayWhileTheItemsReferToThem) {
  auto paths = photos(3, 900, 600);
  ASSERT_TRUE(call("workshop_intake", Json{{"job", "w"}, {"paths", paths}}).ok());
  wait_for_done();
  std::vector<Json> items;
  for (const auto& e : events_)
    for (const auto& item : e["items"]) items.push_back(item);
  ASSERT_EQ(items.size(), 3u);
  // Until the page has taken them in, the intake holds every copy it made.
  for (const auto& item : items) {
    EXPECT_TRUE(cached(item["tile"])) << item.dump();
    EXPECT_TRUE(cached(item["stage"])) << item.dump();
  }
  // The page keeps two items: theirs stay, the third's go.
  ASSERT_TRUE(call("workshop_hold", Json{{"names", {items[0]["tile"], items[0]["stage"], items[1]["tile"],
                                                    items[1]["stage"], "../../settings.json"}}})
                  .ok());
  for (int i : {0, 1}) {
    EXPECT_TRUE(cached(items[i]["tile"]));
    EXPECT_TRUE(cached(items[i]["stage"]));
  }
  EXPECT_FALSE(cached(items[2]["tile"]));
  EXPECT_FALSE(cached(items[2]["stage"]));
  // Display copies pass through the full cache meanwhile.
  const std::string hash = ingest::hash_file(paths[2])->hash;
  auto copy = call("display_copy", Json{{"path", paths[2]}, {"hash", hash}, {"size", 300}});
  ASSERT_TRUE(copy.ok()) << copy.message();
  EXPECT_TRUE(cached(items[0]["stage"]));
  // Every item gone: nothing is held.
  ASSERT_TRUE(call("workshop_hold", Json{{"names", Json::array()}}).ok());
  EXPECT_FALSE(cached(items[0]["stage"]));
  EXPECT_FALSE(cached(items[1]["tile"]));
  EXPECT_EQ(call("workshop_hold", Json{{"names", "x"}}).code(), core::Errc::invalid_argument);
}

// The workshop holds only what an intake made, never any other file of the
// cache (a viewer's display copy, or every name a picture could have), and
// only so many: a longer list is refused and the holds stay as they were.
TEST_F(PixelCommandTinyCacheTest, WorkshopHoldsOnlyTheCopiesIntakesMadeUpToItsBound) {
  auto paths = photos(2, 900, 600);
  ASSERT_TRUE(call("workshop_intake", Json{{"job", "w"}, {"paths", {paths[0]}}}).ok());
  wait_for_done();
  ASSERT_EQ(events_.back()["items"].size(), 1u);
  const Json item = events_.back()["items"][0];
  const std::string hash = ingest::hash_file(paths[1])->hash;
  auto copy = call("display_copy", Json{{"path", paths[1]}, {"hash", hash}, {"size", 300}});
  ASSERT_TRUE(copy.ok()) << copy.message();
  const std::string copy_url = copy.value()["url"];
  ASSERT_TRUE(cached(copy_url));
  Json names = {item["tile"], item["stage"], copy_url};
  for (int edge = 10; edge < 2000; edge += 7) names.push_back(pixels::derived_name(hash, edge));
  ASSERT_TRUE(call("workshop_hold", Json{{"names", names}}).ok());
  // The next display copy pushes the last one out; the item's copies stay.
  ASSERT_TRUE(call("display_copy", Json{{"path", paths[1]}, {"hash", hash}, {"size", 200}}).ok());
  EXPECT_FALSE(cached(copy_url));
  EXPECT_TRUE(cached(item["tile"]));
  EXPECT_TRUE(cached(item["stage"]));

  Json too_many = Json::array();
  for (std::size_t i = 0; i <= host::kMaxHeldCopies; ++i) too_many.push_back(item["tile"]);
  auto refused = call("workshop_hold", Json{{"names", too_many}});
  EXPECT_EQ(refused.code(), core::Errc::refused);
  EXPECT_EQ(refused.message(), host::too_many_held_text());
  too_many.erase(too_many.size() - 1);
  too_many.back() = item["stage"];
  EXPECT_TRUE(call("workshop_hold", Json{{"names", too_many}}).ok());
  ASSERT_TRUE(call("display_copy", Json{{"path", paths[1]}, {"hash", hash}, {"size", 250}}).ok());
  EXPECT_TRUE(cached(item["tile"]));
  EXPECT_TRUE(cached(item["stage"]));
}

// A JPEG whose scan runs out long before its frame's 16000 x 12000 pixels
// is no picture, whichever way it comes in.
TEST_F(PixelCommandTest, AScanThatRunsDryIsRefusedOnEveryWayIn) {
  const std::string dry = with_frame_size(libjpeg_jpeg(16, 16, false), 16000, 12000);
  spit(src_ + "/dry.jpg", dry);
  const std::string failed = "图片解码失败";

  auto intake = route("/__intake", {"POST", "", ""}, dry);
  ASSERT_EQ(intake.status, 200);
  EXPECT_EQ(Json::parse(intake.body)["ok"], false) << intake.body;
  EXPECT_EQ(Json::parse(intake.body)["error"], failed);

  auto stored = route("/__store", {"POST", "", "library=" + lib_ + "&ext=jpg"}, dry);
  ASSERT_EQ(stored.status, 200);
  EXPECT_EQ(Json::parse(stored.body)["ok"], false) << stored.body;

  ASSERT_TRUE(call("workshop_intake", Json{{"job", "d"}, {"paths", {src_ + "/dry.jpg"}}}).ok());
  wait_for_done();
  ASSERT_EQ(events_.back()["items"].size(), 1u);
  EXPECT_EQ(events_.back()["items"][0]["ok"], false) << events_.back().dump();

  std::promise<shell::Reply> thumb;
  host::thumbnail_file(*scope_, Json{{"path", src_ + "/dry.jpg"}}, [&](shell::Reply r) { thumb.set_value(std::move(r)); });
  auto r = thumb.get_future().get();
  ASSERT_FALSE(r.ok()) << r->dump();
  EXPECT_EQ(r.message().find(failed) != std::string::npos, true) << r.message();
}

TEST_F(PixelCommandTest, StoreRouteTakesTheLibraryFromTheQueryAndWritesOnlyWhereGranted) {
  const std::string png = encode(two_halves(30, 20, true), "png");
  // "my lib" as a form writes it, and as encodeURIComponent does.
  for (const std::string library : {"my+lib", "my%20lib"}) {
    SCOPED_TRACE(library);
    const std::string encoded_home = [&] {
      gchar* e = g_uri_escape_string(home_.c_str(), "/", FALSE);
      std::string out(e);
      g_free(e);
      return out;
    }();
    auto r = route("/__store", {"POST", "", "library=" + encoded_home + "/" + library + "&ext=png&expect="}, png);
    ASSERT_EQ(r.status, 200);
    Json answer = Json::parse(r.body);
    ASSERT_EQ(answer["ok"], true) << r.body;
    EXPECT_EQ(answer["width"], 30);
    EXPECT_EQ(slurp(lib_ + "/Originals/" + answer["originalPath"].get<std::string>()), png);
  }
  auto outside = route("/__store", {"POST", "", "library=" + home_ + "/outside&ext=png"}, png);
  EXPECT_EQ(outside.status, 403);
  EXPECT_EQ(Json::parse(outside.body)["code"], "out_of_scope");
  auto reading_only = route("/__store", {"POST", "", "library=" + src_ + "&ext=png"}, png);
  EXPECT_EQ(reading_only.status, 403);
  EXPECT_EQ(Json::parse(reading_only.body)["code"], "read_only");
  EXPECT_EQ(route("/__store", {"POST", "", "ext=png"}, png).status, 400);
  EXPECT_EQ(route("/__store", {"GET", "", "library=x"}).status, 404);
  EXPECT_FALSE(stdfs::exists(home_ + "/outside/Originals"));
  EXPECT_FALSE(stdfs::exists(src_ + "/Originals"));
}

// A JPEG of about `mib` MiB: a small picture after its start marker, the
// rest application segments a decoder passes over.
struct PaddedJpeg {
  std::string head;  // the start marker
  std::string tail;  // the picture without it
  std::size_t segments = 0;
  static constexpr std::size_t kSegment = 65535 + 2;  // marker, length, payload
  std::size_t size() const { return head.size() + segments * kSegment + tail.size(); }
  // The bytes from `at`, at most `n` of them, made on the fly.
  std::string slice(std::size_t at, std::size_t n) const {
    std::string out;
    const std::size_t end = std::min(size(), at + n);
    for (; at < end;) {
      if (at < head.size()) {
        out += head[at++];
      } else if (at < head.size() + segments * kSegment) {
        const std::size_t in = (at - head.size()) % kSegment;
        out += in == 0 ? '\xff' : in == 1 ? '\xea' : in == 2 ? '\xff' : in == 3 ? '\xff' : 'p';
        ++at;
      } else {
        const std::size_t from = at - head.size() - segments * kSegment;
        const std::size_t take = std::min(end - at, tail.size() - from);
        out.append(tail, from, take);
        at += take;
      }
    }
    return out;
  }
  static PaddedJpeg of(std::size_t mib) {
    const std::string jpeg = jpeg_with_orientation(64, 48, 1);
    return PaddedJpeg{jpeg.substr(0, 2), jpeg.substr(2), (mib << 20) / kSegment};
  }
};

// The body of a request made as it is read, in chunks of 1 MiB or less, as
// the page scheme's body hands it on; it notes what the bodies in flight
// hold whenever a chunk is asked for.
class MadeBody : public shell::RequestBody {
 public:
  explicit MadeBody(const PaddedJpeg& jpeg) : jpeg_(jpeg) {}
  void read(std::function<void(shell::BodyChunk)> done) override {
    most_held = std::max(most_held, shell::body_budget().in_use());
    shell::BodyChunk chunk;
    chunk.bytes = jpeg_.slice(at_, (std::size_t{1} << 20) - 7);
    at_ += chunk.bytes.size();
    chunk.end = chunk.bytes.empty();
    done(std::move(chunk));
  }
  std::size_t most_held = 0;

 private:
  const PaddedJpeg& jpeg_;
  std::size_t at_ = 0;
};

std::size_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::string sha256_of(const PaddedJpeg& jpeg) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  for (std::size_t at = 0; at < jpeg.size(); at += std::size_t{1} << 20) {
    const std::string part = jpeg.slice(at, std::size_t{1} << 20);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(part.data()), static_cast<gssize>(part.size()));
  }
  std::string out = g_checksum_get_string(sum);
  g_checksum_free(sum);
  return out;
}

TEST_F(PixelCommandTest, PostedPicturesAreTakenAsTheyStreamWithoutHoldingTheBody) {
  // Both routes take their bodies a chunk at a time, up to what the page
  // sends them.
  EXPECT_EQ(registry_.find_route("/__intake")->max_body, std::size_t{256} << 20);
  EXPECT_GE(registry_.find_route("/__store")->max_body, std::size_t{16384} * (1 + 16384 * 4));

  const PaddedJpeg jpeg = PaddedJpeg::of(200);
  const std::string hash = sha256_of(jpeg);
  struct Case {
    const char* path;
    std::string query;
  };
  const std::string library = g_uri_escape_string(lib_.c_str(), "/", FALSE);
  for (const Case& c : {Case{"/__intake", ""}, Case{"/__store", "library=" + library + "&ext=jpg&expect=" + hash}}) {
    SCOPED_TRACE(c.path);
    const std::size_t before = resident_bytes();
    auto body = std::make_shared<MadeBody>(jpeg);
    auto r = answer_of(*registry_.find_route(c.path), {"POST", "", c.query, body});
    ASSERT_EQ(r.status, 200) << r.body;
    Json answer = Json::parse(r.body);
    ASSERT_EQ(answer["ok"], true) << r.body;
    EXPECT_EQ(answer["hash"], hash);
    EXPECT_EQ(answer["size"], jpeg.size());
    EXPECT_EQ(answer["width"], 64);
    // One chunk at a time, and the body never whole in memory.
    EXPECT_LE(body->most_held, shell::BodyPipe::kChunk);
    EXPECT_LT(resident_bytes(), before + (std::size_t{64} << 20));
    if (answer.contains("originalPath"))
      EXPECT_EQ(stdfs::file_size(lib_ + "/Originals/" + answer["originalPath"].get<std::string>()), jpeg.size());
  }
  EXPECT_EQ(shell::body_budget().in_use(), 0u);
}

TEST_F(PixelCommandTest, APostedBodyPastItsCapIsRefusedAndLeavesNothing) {
  // A picture's start, so the decoder reads on until the cap.
  const PaddedJpeg jpeg = PaddedJpeg::of(5);
  const std::string bytes = jpeg.slice(0, jpeg.size());
  const std::size_t cap = std::size_t{3} << 20;
  for (const std::string& path : {std::string("/__intake"), "/__store?library=" + lib_ + "&ext=jpg"}) {
    SCOPED_TRACE(path);
    const std::string query = path.find('?') == std::string::npos ? "" : path.substr(path.find('?') + 1);
    auto r = route(path.substr(0, path.find('?')), {"POST", "", query}, bytes, cap);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.code, "refused");
    EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"error", "请求内容过大"}, {"code", "refused"}}));
    // At the cap exactly it is taken.
    EXPECT_EQ(route(path.substr(0, path.find('?')), {"POST", "", query}, bytes, bytes.size()).status, 200);
  }
  // The refused copy left no temporary file in Originals.
  for (const auto& e : stdfs::recursive_directory_iterator(lib_ + "/Originals"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  EXPECT_EQ(shell::body_budget().in_use(), 0u);
}

TEST(ByteBudget, WaitsForRoomAndGivesUpWhenAsked) {
  shell::ByteBudget budget(std::size_t{2} << 20);
  // Anything fits while nothing is held.
  ASSERT_TRUE(budget.acquire(std::size_t{5} << 20, {}));
  budget.release(std::size_t{5} << 20);
  ASSERT_TRUE(budget.acquire(std::size_t{2} << 20, {}));
  for (const bool give_up : {false, true}) {
    SCOPED_TRACE(give_up);
    std::atomic<bool> asked{false}, stop{false}, got{false};
    std::thread waiter([&] {
      got = budget.acquire(std::size_t{1} << 20, [&] {
        asked = true;
        return stop.load();
      });
    });
    // It waits: the question comes while no room is made.
    while (!asked) std::this_thread::yield();
    EXPECT_FALSE(got);
    if (give_up)
      stop = true;
    else
      budget.release(std::size_t{2} << 20);
    waiter.join();
    EXPECT_EQ(got.load(), !give_up);
    EXPECT_EQ(budget.in_use(), give_up ? std::size_t{2} << 20 : std::size_t{1} << 20);
    if (!give_up) budget.acquire(std::size_t{1} << 20, {});  // back to full
  }
}

// A body that answers every read with one chunk: an error, a refusal past
// the cap, or nothing at all (the read never ends).
class FailingBody : public shell::RequestBody {
 public:
  enum class Kind { error, too_large, silent };
  explicit FailingBody(Kind kind) : kind_(kind) {}
  void read(std::function<void(shell::BodyChunk)> done) override {
    if (kind_ == Kind::silent) return;
    shell::BodyChunk chunk;
    if (kind_ == Kind::error) chunk.error = "boom";
    chunk.too_large = kind_ == Kind::too_large;
    done(std::move(chunk));
  }

 private:
  Kind kind_;
};

// Once a body has failed, or its job has given up, it stays failed: a
// second pull never reads as a complete body.
TEST(BodyPipe, AnswersTheFailureEveryTimeItIsAskedAgain) {
  struct Case {
    const char* name;
    FailingBody::Kind kind;
    bool budget_full;  // someone else holds the whole budget
    core::Errc code;
  };
  const Case cases[] = {
      {"read_error", FailingBody::Kind::error, false, core::Errc::failed},
      {"past_the_cap", FailingBody::Kind::too_large, false, core::Errc::refused},
      {"gave_up_waiting_for_a_chunk", FailingBody::Kind::silent, false, core::Errc::unavailable},
      {"gave_up_waiting_for_room", FailingBody::Kind::silent, true, core::Errc::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::ByteBudget budget(shell::BodyPipe::kChunk);
    if (c.budget_full) ASSERT_TRUE(budget.acquire(shell::BodyPipe::kChunk, {}));
    // A job waiting on a body that never comes is told to stop.
    const bool stop = c.kind == FailingBody::Kind::silent;
    auto pipe = shell::BodyPipe::open(std::make_shared<FailingBody>(c.kind), budget, [stop] { return stop; });
    for (int pull = 0; pull < 3; ++pull) {
      SCOPED_TRACE(pull);
      auto next = std::async(std::launch::async, [&] { return pipe->next(); });
      while (next.wait_for(std::chrono::seconds(0)) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
      auto r = next.get();
      if (r.ok()) {
        ADD_FAILURE() << "answered " << r.value().size() << " bytes";
        continue;
      }
      EXPECT_EQ(r.code(), c.code) << r.message();
    }
    EXPECT_EQ(pipe->too_large(), c.kind == FailingBody::Kind::too_large);
    pipe.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(budget.in_use(), c.budget_full ? shell::BodyPipe::kChunk : 0u);
  }
}

}  // namespace
