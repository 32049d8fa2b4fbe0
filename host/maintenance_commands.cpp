/*
 * Implements the copy, sync and path-relation commands, each resolving its paths through the scope
 * before touching the disk. copy_files turns each scope refusal into that pair's answer and queues
 * one executor job per accepted pair. Those jobs share an answer vector and a countdown, so the
 * last one to finish sends the list in pair order. sync_paths runs every flush in one job, and
 * path_relation answers from a single comparison.
 */
#include "host/maintenance_commands.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "host/core/executor.h"
#include "host/core/maintenance.h"
#include "host/core/names.h"
#include "host/shell/command_args.h"
#include "host/shell/services/worker.h"

namespace host {

using shell::Access;
using shell::Json;

void copy_files(shell::Scope& scope, const Json& json, shell::Responder respond) {
  shell::CommandArgs args("copy_files", json);
  auto pairs = args.objects("pairs");
  if (!pairs) return respond(pairs.error());
  auto overwrite_arg = args.flag_or("overwrite", false);
  if (!overwrite_arg) return respond(overwrite_arg.error());
  const bool overwrite = *overwrite_arg;
  struct Job {
    std::size_t index;
    core::PathBelow from, to;
  };
  std::vector<Job> jobs;
  // Sized to the pair count, so each job writes only its own index. Pairs the scope refuses keep
  // their error here and are never copied.
  auto answers = std::make_shared<std::vector<Json>>(pairs->size());
  for (std::size_t i = 0; i < pairs->size(); ++i) {
    auto from = (*pairs)[i].path("from");
    // A missing or malformed path fails the whole call, whereas a path the scope refuses only
    // fills that pair's answer.
    if (!from) return respond(from.error());
    auto to = (*pairs)[i].path("to");
    if (!to) return respond(to.error());
    // The last part of each path is kept as named: a link at the source is
    // refused by the copy, one at the target is replaced.
    auto src = scope.check_below(*from, false, Access::read);
    if (!src) {
      (*answers)[i] = shell::error_json(src.error());
      continue;
    }
    auto dst = scope.check_below(*to, false, Access::read_write);
    if (!dst) {
      (*answers)[i] = shell::error_json(dst.error());
      continue;
    }
    jobs.push_back({i, *src, *dst});
  }
  auto finish = [answers, respond] {
    Json list = Json::array();
    for (auto& a : *answers) list.push_back(std::move(a));
    respond(std::move(list));
  };
  // With every pair refused, no job runs and no countdown could reach zero, so the answers are
  // sent now.
  if (jobs.empty()) return finish();
  auto left = std::make_shared<std::atomic<std::size_t>>(jobs.size());
  for (auto& job : jobs) {
    const std::size_t index = job.index;
    // The source path is copied out before the job is moved into the work lambda, because the
    // failure text needs it.
    const std::string from = job.from.path;
    core::executor().run_then<std::uint64_t>(
        [job = std::move(job), overwrite] { return maint::copy_no_follow(job.from, job.to, overwrite); },
        [index, from, answers, left, finish](core::Result<std::uint64_t> copied) {
          if (copied)
            (*answers)[index] = Json{{"ok", true}, {"size", *copied}};
          else
            (*answers)[index] =
                shell::error_json(core::prefixed("复制文件失败（" + core::name_to_text(from) + "）：", copied.error()));
          // fetch_sub returns the count before the decrement, so only the callback taking it from
          // 1 to 0 sends the list; with 3 jobs, the third to complete sees 1. acq_rel makes the
          // other callbacks' answer writes visible to it.
          if (left->fetch_sub(1, std::memory_order_acq_rel) == 1) finish();
        });
  }
}

void sync_paths(shell::Scope& scope, const Json& json, shell::Responder respond) {
  shell::CommandArgs args("sync_paths", json);
  auto paths = args.texts("paths");
  if (!paths) return respond(paths.error());
  auto recursive = args.flag_or("recursive", false);
  if (!recursive) return respond(recursive.error());
  std::vector<core::PathBelow> checked;
  for (const auto& p : *paths) {
    auto c = scope.check_below(core::text_to_name(p), false, Access::read);
    // Unlike copy_files, one refused path refuses the whole call before anything is flushed.
    if (!c) return respond(c.error());
    checked.push_back(*c);
  }
  core::executor().run_then<Json>(
      [checked = std::move(checked), recursive = *recursive]() -> shell::Reply {
        std::optional<core::Error> first;
        for (const auto& path : checked) {
          // Opened beneath the folder it was checked in.
          auto synced = maint::sync_path(path, recursive);
          if (!synced && !first) first = synced.error();
        }
        if (first) return core::Error{first->code, core::name_to_text(first->text)};
        return Json(nullptr);
      },
      respond);
}

void path_relation(shell::Scope& scope, const Json& json, shell::Responder respond) {
  shell::CommandArgs args("path_relation", json);
  auto na = args.path("a");
  if (!na) return respond(na.error());
  auto nb = args.path("b");
  if (!nb) return respond(nb.error());
  // Both sides must be absolute; an empty or relative path is refused as invalid before the scope
  // is asked.
  if (na->empty() || (*na)[0] != '/') return respond(args.invalid("a"));
  if (nb->empty() || (*nb)[0] != '/') return respond(args.invalid("b"));
  // Each side must be a path the page may know about; the relation is
  // found between the resolved paths, so the text of a path (".." after a
  // folder that may not exist) tells nothing either.
  auto ka = scope.check_known(*na);
  if (!ka) return respond(ka.error());
  auto kb = scope.check_known(*nb);
  if (!kb) return respond(kb.error());
  // Already off the main loop (see register_maintenance_commands).
  const auto r = maint::path_relation(*ka, *kb);
  respond(Json{{"same", r.same}, {"aInsideB", r.a_inside_b}, {"bInsideA", r.b_inside_a}});
}

void register_maintenance_commands(shell::CommandRegistry& registry, shell::Scope& scope) {
  // Each body resolves its paths (disk work) off the main loop.
  shell::Scope* s = &scope;
  registry.add("copy_files", services::off_main_command([s](const Json& args, shell::Responder respond) {
    copy_files(*s, args, std::move(respond));
  }));
  registry.add("sync_paths", services::off_main_command([s](const Json& args, shell::Responder respond) {
    sync_paths(*s, args, std::move(respond));
  }));
  registry.add("path_relation", services::off_main_command([s](const Json& args, shell::Responder respond) {
    path_relation(*s, args, std::move(respond));
  }));
}

}  // namespace host
