#include "host/maintenance_commands.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "host/core/ingest/ingest.h"
#include "host/core/maintenance.h"
#include "host/core/names.h"

namespace host {
namespace {

using core::Errc;
using shell::Access;
using shell::Json;

core::Error bad_argument(const char* name) {
  return core::fail(Errc::invalid_argument, std::string("缺少参数或参数类型不对：") + name);
}

Json error_json(const core::Error& e) {
  return Json{{"ok", false}, {"error", e.text}, {"code", core::code_name(e.code)}};
}

std::optional<std::string> text_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool flag(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void copy_files(shell::Scope& scope, const Json& args, shell::Responder respond) {
  auto pairs = args.find("pairs");
  if (pairs == args.end() || !pairs->is_array()) return respond(bad_argument("pairs"));
  const bool overwrite = flag(args, "overwrite");
  struct Job {
    std::size_t index;
    std::string from, to;
  };
  std::vector<Job> jobs;
  auto answers = std::make_shared<std::vector<Json>>(pairs->size());
  for (std::size_t i = 0; i < pairs->size(); ++i) {
    auto from = text_at((*pairs)[i], "from");
    auto to = text_at((*pairs)[i], "to");
    if (!from || !to) return respond(bad_argument("pairs"));
    // The last part of each path is kept as named: a link at the source is
    // refused by the copy, one at the target is replaced.
    auto src = scope.check(core::text_to_name(*from), false, Access::read);
    if (!src) {
      (*answers)[i] = error_json(src.error());
      continue;
    }
    auto dst = scope.check(core::text_to_name(*to), false, Access::read_write);
    if (!dst) {
      (*answers)[i] = error_json(dst.error());
      continue;
    }
    jobs.push_back({i, *src, *dst});
  }
  auto finish = [answers, respond] {
    Json list = Json::array();
    for (auto& a : *answers) list.push_back(std::move(a));
    respond(std::move(list));
  };
  if (jobs.empty()) return ingest::run_on_pool(finish);
  auto left = std::make_shared<std::atomic<std::size_t>>(jobs.size());
  for (auto& job : jobs) {
    ingest::run_on_pool([job = std::move(job), answers, left, overwrite, finish] {
      auto copied = maint::copy_no_follow(job.from, job.to, overwrite);
      if (copied)
        (*answers)[job.index] = Json{{"ok", true}, {"size", *copied}};
      else
        (*answers)[job.index] =
            error_json(core::prefixed("复制文件失败（" + core::name_to_text(job.from) + "）：", copied.error()));
      if (left->fetch_sub(1, std::memory_order_acq_rel) == 1) finish();
    });
  }
}

void sync_paths(shell::Scope& scope, const Json& args, shell::Responder respond) {
  auto paths = args.find("paths");
  if (paths == args.end() || !paths->is_array()) return respond(bad_argument("paths"));
  std::vector<std::string> checked;
  for (const auto& p : *paths) {
    if (!p.is_string()) return respond(bad_argument("paths"));
    auto c = scope.check(core::text_to_name(p.get<std::string>()), false, Access::read);
    if (!c) return respond(c.error());
    checked.push_back(*c);
  }
  ingest::run_on_pool([checked = std::move(checked), recursive = flag(args, "recursive"), respond] {
    std::optional<core::Error> first;
    for (const auto& path : checked) {
      auto synced = maint::sync_path(path, recursive);
      if (!synced && !first) first = synced.error();
    }
    if (first) return respond(core::Error{first->code, core::name_to_text(first->text)});
    respond(Json(nullptr));
  });
}

void path_relation(shell::Scope& scope, const Json& args, shell::Responder respond) {
  auto a = text_at(args, "a");
  auto b = text_at(args, "b");
  if (!a) return respond(bad_argument("a"));
  if (!b) return respond(bad_argument("b"));
  std::string na = core::text_to_name(*a), nb = core::text_to_name(*b);
  if (na.empty() || na[0] != '/') return respond(bad_argument("a"));
  if (nb.empty() || nb[0] != '/') return respond(bad_argument("b"));
  // Each side must be a path the page may know about; the relation is
  // found between the resolved paths, so the text of a path (".." after a
  // folder that may not exist) tells nothing either.
  auto ka = scope.check_known(na);
  if (!ka) return respond(ka.error());
  auto kb = scope.check_known(nb);
  if (!kb) return respond(kb.error());
  ingest::run_on_pool([na = std::move(*ka), nb = std::move(*kb), respond] {
    const auto r = maint::path_relation(na, nb);
    respond(Json{{"same", r.same}, {"aInsideB", r.a_inside_b}, {"bInsideA", r.b_inside_a}});
  });
}

void register_maintenance_commands(shell::CommandRegistry& registry, shell::Scope& scope) {
  shell::Scope* s = &scope;
  registry.add("copy_files", [s](shell::Context&, const Json& args, shell::Responder respond) {
    copy_files(*s, args, std::move(respond));
  });
  registry.add("sync_paths", [s](shell::Context&, const Json& args, shell::Responder respond) {
    sync_paths(*s, args, std::move(respond));
  });
  registry.add("path_relation", [s](shell::Context&, const Json& args, shell::Responder respond) {
    path_relation(*s, args, std::move(respond));
  });
}

}  // namespace host
