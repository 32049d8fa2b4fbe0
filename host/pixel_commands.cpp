#include "host/pixel_commands.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glib.h>

#include "config/embedded.h"
#include "host/core/ingest/ingest.h"
#include "host/core/names.h"
#include "host/core/pixels/pixels.h"
#include "host/ingest_commands.h"
#include "host/shell/command_args.h"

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
  return j;
}

// Queues `fn` on the main loop, also when called there: the groups of a job
// must keep the order they were made in (services::on_main would run a
// group made on the main loop before earlier ones still queued).
void on_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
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
    if (emit_) on_main([emit = emit_, payload = std::move(payload)] { emit(kIntakeEvent, payload); });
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
    auto self = shared_from_this();
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kGroupMillis,
        [](gpointer data) -> gboolean {
          auto& job = *static_cast<std::shared_ptr<IntakeJob>*>(data);
          std::lock_guard lock(job->mu_);
          job->timer_ = false;
          if (!job->pending_.empty() && !job->sent_done_) job->flush_locked();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<IntakeJob>(std::move(self)),
        [](gpointer data) { delete static_cast<std::shared_ptr<IntakeJob>*>(data); });
  }
}

void workshop_intake(shell::Scope& scope, shell::Context& ctx, const Json& json, shell::Responder respond) {
  shell::CommandArgs args("workshop_intake", json);
  auto job_arg = args.text("job");
  if (!job_arg) return respond(job_arg.error());
  auto paths = args.texts("paths");
  if (!paths) return respond(paths.error());
  const std::string id = *job_arg;
  const std::size_t total = paths->size();
  auto job = std::make_shared<IntakeJob>(id, total, ctx.emit);
  intake_jobs().put(job);
  respond(Json{{"job", id}, {"total", total}});
  if (total == 0) return job->add_none();
  for (std::size_t i = 0; i < total; ++i) {
    auto checked = scope.check_below(core::text_to_name((*paths)[i]), true);
    if (!checked) {
      Json j = shell::error_json(checked.error());
      j["index"] = i;
      job->add(std::move(j));
      continue;
    }
    ingest::run_on_pool([job, i, path = *checked, total] {
      if (job->cancelled()) {
        job->add(nullptr);
      } else {
        // Opened beneath the folder it was checked in.
        auto r = pixels::intake(ingest::Source{path.path, {}, true, path.root}, pixels::app_derived_cache());
        job->add(intake_json(i, r));
      }
    });
  }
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
  auto checked = scope.check(*path, true);
  if (!checked) return respond(checked.error());
  const std::string name = pixels::derived_name(sha, static_cast<int>(edge));
  if (!copies_in_flight().join(name, std::move(respond))) return;
  ingest::run_on_pool([file = *checked, sha, edge, name] {
    auto made = pixels::display_copy(file, sha, static_cast<int>(edge), pixels::app_derived_cache());
    shell::Reply reply = made ? shell::Reply(Json{{"url", kDerivedUrl + made->name},
                                                  {"width", made->width},
                                                  {"height", made->height}})
                              : shell::Reply(made.error());
    copies_in_flight().answer(name, reply);
  });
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
  auto file = pixels::app_derived_cache().find(name);
  if (!file) return respond(shell::ByteResponse{404, "text/plain; charset=utf-8", "文件不存在", "not_found"});
  shell::ByteResponse r{200, "image/jpeg", "", ""};
  r.file = *file;
  r.immutable = true;
  respond(std::move(r));
}

void serve_intake(shell::RouteRequest request, shell::ByteResponder respond) {
  if (request.method != "POST" || !request.rest.empty())
    return respond(refusal(404, core::fail(Errc::not_found, "请求的地址不存在")));
  auto body = std::make_shared<std::string>(std::move(request.body));
  ingest::run_on_pool([body, respond] {
    auto r = pixels::intake(ingest::Source{{}, *body}, pixels::app_derived_cache());
    respond(json_response(200, intake_json(0, r)));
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
  auto originals = library_originals(scope, *library);
  if (!originals) return respond(refusal(403, originals.error()));
  auto body = std::make_shared<std::string>(std::move(request.body));
  ingest::run_on_pool([body, ext = args.text_or("ext", "").value(), expect = *expect, dir = *originals, respond] {
    auto outcome = ingest::ingest_bytes(*body, ext, expect, dir);
    respond(json_response(200, ingest_outcome_json(outcome)));
  });
}

}  // namespace

void register_pixel_commands(shell::CommandRegistry& registry, shell::Scope& scope) {
  // The cache reads its folder once, which removes what a killed write left.
  ingest::run_on_pool([] { (void)pixels::app_derived_cache().total(); });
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
  registry.add("display_copy", [s](shell::Context&, const Json& args, shell::Responder respond) {
    display_copy(*s, args, std::move(respond));
  });
  registry.add_route({"/__derived/", 0, serve_derived});
  registry.add_route({"/__intake", kMaxPostedBytes, serve_intake});
  registry.add_route({"/__store", kMaxPostedBytes, [s](shell::RouteRequest request, shell::ByteResponder respond) {
                        serve_store(*s, std::move(request), std::move(respond));
                      }});
}

}  // namespace host
