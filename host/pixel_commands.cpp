#include "host/pixel_commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <glib.h>

#include "config/embedded.h"
#include "host/core/executor.h"
#include "host/core/files.h"
#include "host/core/ingest/ingest.h"
#include "host/core/names.h"
#include "host/core/pixels/pixels.h"
#include "host/ingest_commands.h"
#include "host/shell/body_pipe.h"
#include "host/shell/command_args.h"
#include "host/shell/services/worker.h"

namespace host {
namespace {

using core::Errc;
using shell::Json;

constexpr const char* kDerivedUrl = "moravel://localhost/__derived/";
constexpr const char* kIntakeEvent = "workshop-intake";
constexpr std::size_t kGroupSize = 8;
constexpr guint kGroupMillis = 100;

Json intake_json(std::size_t index, core::Result<pixels::Intake>& r) {
  if (!r) {
    Json j = shell::error_json(r.error());
    j["index"] = index;
    return j;
  }
  Json j;
  j["index"] = index;
  j["ok"] = true;
  j["hash"] = std::move(r->hash);
  j["size"] = r->size;
  j["width"] = r->width;
  j["height"] = r->height;
  j["format"] = std::move(r->format);
  j["tile"] = kDerivedUrl + r->tile;
  j["stage"] = kDerivedUrl + r->stage;
  if (r->reused) j["reused"] = true;
  return j;
}

// One intake job: results gathered from the workers and sent to the page in
// groups. Every group is handed to the main loop under the lock, so the
// groups arrive in the order they were made and the done one last.
class IntakeJob : public std::enable_shared_from_this<IntakeJob> {
 public:
  using Emit = std::function<void(const std::string&, const Json&)>;
  IntakeJob(std::string id, std::size_t total, Emit emit) : id_(std::move(id)), remaining_(total), emit_(std::move(emit)) {}

  const std::string& id() const { return id_; }
  bool cancelled() const { return cancelled_.load(); }
  void cancel() { cancelled_.store(true); }

  // A job without photos: only the done event.
  void add_none() {
    std::lock_guard lock(mu_);
    flush_locked();
  }

  // One photo finished (or, with a null item, dropped).
  void add(Json item);

 private:
  void flush_locked() {
    if (sent_done_) return;
    const bool done = remaining_ == 0;
    sent_done_ = done;
    Json items = Json::array();
    for (auto& i : pending_) items.push_back(std::move(i));
    pending_.clear();
    Json payload{{"job", id_}, {"items", std::move(items)}, {"done", done}};
    // Queued also when made on the main loop, so the groups keep their order.
    if (emit_) core::Executor::post([emit = emit_, payload = std::move(payload)] { emit(kIntakeEvent, payload); });
  }

  std::string id_;
  std::mutex mu_;
  std::vector<Json> pending_;
  std::size_t remaining_;
  bool timer_ = false;
  bool sent_done_ = false;
  std::atomic<bool> cancelled_{false};
  Emit emit_;
};

// The running intake jobs by their id, for cancelling.
class IntakeJobs {
 public:
  void put(const std::shared_ptr<IntakeJob>& job) {
    std::lock_guard lock(mu_);
    jobs_[job->id()] = job;
  }
  void drop(const IntakeJob& job) {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(job.id());
    if (it != jobs_.end() && it->second.lock().get() == &job) jobs_.erase(it);
  }
  void cancel(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    if (auto job = it->second.lock()) job->cancel();
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::weak_ptr<IntakeJob>> jobs_;
};

IntakeJobs& intake_jobs() {
  static IntakeJobs jobs;
  return jobs;
}

void IntakeJob::add(Json item) {
  std::lock_guard lock(mu_);
  if (!item.is_null()) pending_.push_back(std::move(item));
  --remaining_;
  if (remaining_ == 0) {
    flush_locked();
    return intake_jobs().drop(*this);
  }
  if (pending_.size() >= kGroupSize) return flush_locked();
  if (!pending_.empty() && !timer_) {
    timer_ = true;
    core::Executor::after(std::chrono::milliseconds(kGroupMillis), [job = shared_from_this()] {
      std::lock_guard lock(job->mu_);
      job->timer_ = false;
      if (!job->pending_.empty() && !job->sent_done_) job->flush_locked();
    });
  }
}

// The workshop's tiles and stage copies stay in the cache while an item
// refers to them. An intake holds what it makes until the page has taken its
// results in: once no intake of the page runs, the page names every copy its
// items use (`workshop_hold`), which also ends the holds of the intakes that
// have finished by then.
class WorkshopHolds {
 public:
  // A new owner for one intake's copies.
  std::string begin() { return "intake-" + std::to_string(++count_); }
  void finished(const std::string& owner) {
    std::lock_guard lock(mu_);
    finished_.push_back(owner);
  }
  // On the main loop, when the page names its copies: the intakes that
  // have finished by now, whose holds this call is to end, and the call's
  // place in line.
  struct Turn {
    std::uint64_t number = 0;
    std::vector<std::string> finished;
  };
  Turn take_turn() {
    std::lock_guard lock(mu_);
    Turn turn{++turns_, {}};
    turn.finished.swap(finished_);
    return turn;
  }
  // Off the main loop: the workshop holds `names` unless a later call has
  // already named its own; the finished intakes let go in either case.
  void hold(const Turn& turn, const std::vector<std::string>& names) {
    auto& cache = pixels::app_derived_cache();
    {
      std::lock_guard lock(apply_mu_);
      if (turn.number > applied_) {
        applied_ = turn.number;
        cache.hold("workshop", names);
      }
    }
    for (const auto& owner : turn.finished) cache.release(owner);
  }

 private:
  std::atomic<std::uint64_t> count_{0};
  std::mutex mu_;
  std::vector<std::string> finished_;
  std::uint64_t turns_ = 0;
  std::mutex apply_mu_;
  std::uint64_t applied_ = 0;
};

WorkshopHolds& workshop_holds() {
  static WorkshopHolds holds;
  return holds;
}

// Shared by the work of one intake: the last to end marks it finished.
struct IntakeHold {
  std::string owner = workshop_holds().begin();
  ~IntakeHold() { workshop_holds().finished(owner); }
};

}  // namespace

std::string too_many_held_text() {
  return "要保留的图片副本过多（最多 " + std::to_string(kMaxHeldCopies) + " 个）";
}

namespace {

void workshop_hold(const Json& json, shell::Responder respond) {
  // Counted and checked before anything is copied: a longer list is
  // refused, and what was held stays held.
  const auto it = json.find("names");
  const bool texts = it != json.end() && it->is_array() &&
                     std::all_of(it->begin(), it->end(), [](const Json& n) { return n.is_string(); });
  if (!texts) {
    shell::CommandArgs args("workshop_hold", json);
    auto listed = args.texts("names");
    return respond(listed ? args.invalid("names") : listed.error());
  }
  if (it->size() > kMaxHeldCopies) return respond(core::fail(Errc::refused, too_many_held_text()));
  auto names = std::make_shared<Json>(*it);
  auto turn = std::make_shared<WorkshopHolds::Turn>(workshop_holds().take_turn());
  // The names are read and the cache's lock taken off the main loop.
  services::run_off_main(
      [names, turn]() -> shell::Reply {
        std::vector<std::string> held;
        const std::string prefix = kDerivedUrl;
        for (const Json& listed : *names) {
          std::string name = listed.get<std::string>();
          // Addresses as the page holds them, or bare names; anything else is none of ours.
          if (name.rfind(prefix, 0) == 0) name = config::percent_decode(name.substr(prefix.size()));
          if (pixels::is_derived_name(name)) held.push_back(std::move(name));
        }
        workshop_holds().hold(*turn, held);
        return Json(nullptr);
      },
      std::move(respond));
}

void workshop_intake(shell::Scope& scope, shell::Context& ctx, const Json& json, shell::Responder respond) {
  shell::CommandArgs args("workshop_intake", json);
  auto job_arg = args.text("job");
  if (!job_arg) return respond(job_arg.error());
  auto paths = args.texts("paths");
  if (!paths) return respond(paths.error());
  // For each path, the SHA-256 its copies were made of before ("" when
  // none): copies still in the cache of a file that still has it are used.
  auto known_arg = args.optional_texts("known");
  if (!known_arg) return respond(known_arg.error());
  std::vector<std::string> known = known_arg->value_or(std::vector<std::string>{});
  if (!known.empty() && known.size() != paths->size()) return respond(args.invalid("known"));
  known.resize(paths->size());
  const std::string id = *job_arg;
  const std::size_t total = paths->size();
  auto job = std::make_shared<IntakeJob>(id, total, ctx.emit);
  intake_jobs().put(job);
  respond(Json{{"job", id}, {"total", total}});
  if (total == 0) return job->add_none();
  auto hold = std::make_shared<IntakeHold>();
  // The paths are checked off the main loop (resolving them touches the
  // disk); every index is added exactly once, also when a step throws.
  auto handed = std::make_shared<std::atomic<std::size_t>>(0);
  auto failed_from = [job, handed, total](const core::Error& why) {
    for (std::size_t i = handed->exchange(total); i < total; ++i) {
      Json j = shell::error_json(why);
      j["index"] = i;
      job->add(std::move(j));
    }
  };
  core::executor().submit(
      core::Executor::Lane::io,
      [&scope, job, handed, total, hold, paths = std::move(*paths), known = std::move(known)]() mutable {
        for (std::size_t i = 0; i < total; ++i) {
          auto checked = scope.check_below(core::text_to_name(paths[i]), true);
          if (!checked) {
            Json j = shell::error_json(checked.error());
            j["index"] = i;
            handed->store(i + 1);
            job->add(std::move(j));
            continue;
          }
          core::executor().run_then<Json>(
              [job, i, path = *checked, hold, known = known[i]]() mutable -> shell::Reply {
                if (job->cancelled()) {
                  hold.reset();
                  return Json(nullptr);
                }
                // Opened beneath the folder it was checked in.
                auto r = pixels::intake(ingest::Source{path.path, {}, true, path.root}, pixels::app_derived_cache(),
                                        hold->owner, known);
                // The last photo's hold ends before the page hears the job is done.
                hold.reset();
                return intake_json(i, r);
              },
              [job, i](shell::Reply r) {
                if (r) return job->add(std::move(*r));
                Json j = shell::error_json(r.error());
                j["index"] = i;
                job->add(std::move(j));
              });
          handed->store(i + 1);
        }
        hold.reset();
      },
      failed_from);
}

// Display copies asked for again while being made wait for the same work.
class CopiesInFlight {
 public:
  // True when the caller is to make the copy.
  bool join(const std::string& name, shell::Responder respond) {
    std::lock_guard lock(mu_);
    auto& waiting = waiting_[name];
    waiting.push_back(std::move(respond));
    return waiting.size() == 1;
  }
  void answer(const std::string& name, const shell::Reply& reply) {
    std::vector<shell::Responder> waiting;
    {
      std::lock_guard lock(mu_);
      waiting = std::move(waiting_[name]);
      waiting_.erase(name);
    }
    for (auto& r : waiting) r(reply);
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<shell::Responder>> waiting_;
};

CopiesInFlight& copies_in_flight() {
  static CopiesInFlight copies;
  return copies;
}

void display_copy(shell::Scope& scope, const Json& json, shell::Responder respond) {
  shell::CommandArgs args("display_copy", json);
  auto path = args.path("path");
  if (!path) return respond(path.error());
  auto hash = args.text("hash");
  if (!hash) return respond(hash.error());
  std::string sha = std::move(*hash);
  for (char& c : sha) c = g_ascii_tolower(c);
  if (!pixels::is_sha256_hex(sha)) return respond(args.invalid("hash"));
  auto size = args.integer("size", pixels::kMinDisplayEdge, pixels::kMaxDisplayEdge);
  if (!size) return respond(size.error());
  const auto edge = *size;
  auto checked = scope.check_below(*path, true);
  if (!checked) return respond(checked.error());
  const std::string name = pixels::derived_name(sha, static_cast<int>(edge));
  if (!copies_in_flight().join(name, std::move(respond))) return;
  core::executor().run_then<Json>(
      [file = *checked, sha, edge]() -> shell::Reply {
        // Opened beneath the folder it was checked in.
        auto made = pixels::display_copy(file, sha, static_cast<int>(edge), pixels::app_derived_cache());
        if (!made) return made.error();
        // The original itself: the page shows it from its own address.
        if (made->original) return Json{{"original", true}, {"width", made->width}, {"height", made->height}};
        return Json{{"url", kDerivedUrl + made->name}, {"width", made->width}, {"height", made->height}};
      },
      [name](shell::Reply reply) { copies_in_flight().answer(name, reply); });
}

shell::ByteResponse json_response(int status, const Json& body) {
  return shell::ByteResponse{status, "application/json; charset=utf-8", body.dump(), ""};
}

shell::ByteResponse refusal(int status, const core::Error& e) {
  shell::ByteResponse r = json_response(status, shell::error_json(e));
  r.code = std::string(core::code_name(e.code));
  return r;
}

void serve_derived(shell::RouteRequest request, shell::ByteResponder respond) {
  const std::string name = config::percent_decode(request.rest);
  if (request.method != "GET" || !pixels::is_derived_name(name))
    return respond(shell::ByteResponse{404, "text/plain; charset=utf-8", "文件不存在", "not_found"});
  // The cache's lock may be held while it reads its folder or removes old
  // files: looked up off the main loop, and the file opened there too (the
  // page then streams it from the open file).
  core::executor().submit(core::Executor::Lane::io, [name, respond] {
    const shell::ByteResponse missing{404, "text/plain; charset=utf-8", "文件不存在", "not_found"};
    auto file = pixels::app_derived_cache().find(name);
    if (!file) return respond(missing);
    // Removed meanwhile to keep the folder within its size: made again.
    auto opened = core::open_regular_for_read(*file, false);
    if (!opened) return respond(missing);
    auto fd = std::make_shared<core::Fd>(*opened);
    struct stat st;
    if (::fstat(fd->get(), &st) != 0) return respond(missing);
    shell::ByteResponse r{200, pixels::derived_mime(name), "", ""};
    r.stream = std::move(fd);
    r.stream_size = static_cast<std::uint64_t>(st.st_size);
    r.immutable = true;
    respond(std::move(r));
  });
}

// The answer to a body that passed its route's cap.
shell::ByteResponse too_large() { return refusal(413, core::fail(Errc::refused, "请求内容过大")); }

// The body of a POST, pulled by the job as it goes: it is hashed, decoded
// and (for the store) written a chunk at a time, never held whole.
ingest::Source pulled(const std::shared_ptr<shell::BodyPipe>& pipe) {
  ingest::Source source;
  source.pull = pipe->source();
  return source;
}

void serve_intake(shell::RouteRequest request, shell::ByteResponder respond) {
  if (request.method != "POST" || !request.rest.empty())
    return respond(refusal(404, core::fail(Errc::not_found, "请求的地址不存在")));
  auto pipe = shell::BodyPipe::open(std::move(request.stream));
  core::executor().run_then<pixels::Intake>(
      [pipe, hold = std::make_shared<IntakeHold>()]() mutable {
        auto r = pixels::intake(pulled(pipe), pixels::app_derived_cache(), hold->owner);
        hold.reset();
        return r;
      },
      [respond, pipe](core::Result<pixels::Intake> r) {
        respond(pipe->too_large() ? too_large() : json_response(200, intake_json(0, r)));
      });
}

// "a=1&b=x%2Fy" → {a: "1", b: "x/y"} ("+" is a space, as in a form).
std::map<std::string, std::string> query_values(const std::string& query) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(at, end - at);
    for (char& c : pair)
      if (c == '+') c = ' ';
    const std::size_t eq = pair.find('=');
    if (!pair.empty())
      out[config::percent_decode(pair.substr(0, eq))] =
          eq == std::string::npos ? "" : config::percent_decode(pair.substr(eq + 1));
    at = end + 1;
  }
  return out;
}

void serve_store(shell::Scope& scope, shell::RouteRequest request, shell::ByteResponder respond) {
  if (request.method != "POST" || !request.rest.empty())
    return respond(refusal(404, core::fail(Errc::not_found, "请求的地址不存在")));
  const Json query(query_values(request.query));
  shell::CommandArgs args("/__store", query);
  auto library = args.text("library");
  if (!library) return respond(refusal(400, library.error()));
  if (library->empty()) return respond(refusal(400, args.invalid("library")));
  auto expect = args.text_or("expect", "");
  for (char& c : *expect) c = g_ascii_tolower(c);
  if (!expect->empty() && !pixels::is_sha256_hex(*expect)) return respond(refusal(400, args.invalid("expect")));
  auto pipe = shell::BodyPipe::open(std::move(request.stream));
  // The library's folders are resolved off the main loop.
  core::executor().submit(
      core::Executor::Lane::io,
      [&scope, pipe, library = *library, ext = args.text_or("ext", "").value(), expect = *expect, respond] {
        auto originals = library_originals(scope, library);
        if (!originals) return respond(refusal(403, originals.error()));
        core::executor().run_then<ingest::Ingested>(
            [pipe, ext, expect, dir = *originals] { return ingest::ingest_pulled(pipe->source(), ext, expect, dir); },
            [respond, pipe](ingest::FileOutcome outcome) {
              respond(pipe->too_large() ? too_large() : json_response(200, ingest_outcome_json(outcome)));
            });
      },
      [respond](const core::Error& why) { respond(refusal(500, why)); });
}

}  // namespace

void register_pixel_commands(shell::CommandRegistry& registry, shell::Scope& scope) {
  // The cache reads its folder once, which removes what a killed write left.
  core::executor().run([] { (void)pixels::app_derived_cache().total(); });
  shell::Scope* s = &scope;
  registry.add("workshop_intake", [s](shell::Context& ctx, const Json& args, shell::Responder respond) {
    workshop_intake(*s, ctx, args, std::move(respond));
  });
  registry.add("workshop_intake_cancel", [](shell::Context&, const Json& json, shell::Responder respond) {
    auto job = shell::CommandArgs("workshop_intake_cancel", json).text("job");
    if (!job) return respond(job.error());
    intake_jobs().cancel(*job);
    respond(nullptr);
  });
  registry.add("workshop_hold", [](shell::Context&, const Json& args, shell::Responder respond) {
    workshop_hold(args, std::move(respond));
  });
  registry.add("display_copy", services::off_main_command([s](const Json& args, shell::Responder respond) {
    display_copy(*s, args, std::move(respond));
  }));
  registry.add_route({"/__derived/", 0, serve_derived});
  // Both bodies are pulled by their jobs a chunk at a time.
  registry.add_route({"/__intake", kMaxIntakeBytes, serve_intake});
  registry.add_route({"/__store", kMaxStoredBytes, [s](shell::RouteRequest request, shell::ByteResponder respond) {
                        serve_store(*s, std::move(request), std::move(respond));
                      }});
}

}  // namespace host
