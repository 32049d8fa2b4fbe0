// The host commands over the import engine: `ingest_files` takes files into
// the library, `hash_file` answers one file's SHA-256. Both run on the
// engine's worker pool and answer through the responder, which hands the
// reply to the GTK main loop.
#include "host/ingest_commands.h"

#include <mutex>
#include <set>

#include <glib.h>

#include "host/ingest/ingest.h"

namespace host {
namespace {

using shell::Json;
using shell::Reply;

std::string base64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

Json outcome_json(ingest::FileOutcome& o) {
  Json j;
  j["ok"] = o.ok;
  if (!o.ok) {
    j["error"] = std::move(o.error);
    return j;
  }
  j["hash"] = std::move(o.hash);
  j["size"] = o.size;
  j["width"] = o.width;
  j["height"] = o.height;
  j["format"] = std::move(o.format);
  // Thumbnails are a few dozen kilobytes: as text in the reply they need no
  // second request and no store of their own in the host.
  j["thumb"] = base64(o.thumb);
  j["originalPath"] = std::move(o.original);
  j["originalError"] = std::move(o.original_error);
  return j;
}

std::string join_path(const std::string& dir, const char* name) {
  return dir.size() > 1 && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Temporary copies that a killed write left behind go the first time a
// library is used in this run; later ones are this run's own.
void remove_leftovers_once(const std::string& originals) {
  static std::mutex mu;
  static std::set<std::string> done;
  {
    std::lock_guard lock(mu);
    if (!done.insert(originals).second) return;
  }
  ingest::run_on_pool([originals] { ingest::remove_stale_temps(originals, ingest::process_start_time()); });
}

}  // namespace

void ingest_files(shell::Scope& scope, const Json& args, shell::Responder respond) {
  auto paths = args.find("paths");
  auto exts = args.find("exts");
  auto library = args.find("library");
  if (paths == args.end() || !paths->is_array()) return respond(Reply::Error("缺少参数或参数类型不对：paths"));
  if (exts == args.end() || !exts->is_array() || exts->size() != paths->size())
    return respond(Reply::Error("缺少参数或参数类型不对：exts"));
  if (library == args.end() || !library->is_string()) return respond(Reply::Error("缺少参数或参数类型不对：library"));
  for (std::size_t i = 0; i < paths->size(); ++i)
    if (!(*paths)[i].is_string() || !(*exts)[i].is_string()) return respond(Reply::Error("缺少参数或参数类型不对：paths"));

  auto lib = scope.check(library->get<std::string>(), true);
  if (!lib.ok) return respond(Reply::Error(lib.error));
  const std::string originals = join_path(lib.path, "Originals");
  remove_leftovers_once(originals);

  // A path outside the scope fails alone, with the scope's text.
  std::vector<ingest::Item> items;
  std::vector<std::size_t> where;  // index in the reply of each item
  std::vector<Json> answers(paths->size());
  for (std::size_t i = 0; i < paths->size(); ++i) {
    auto c = scope.check((*paths)[i].get<std::string>(), true);
    if (!c.ok) {
      answers[i] = Json{{"ok", false}, {"error", c.error}};
      continue;
    }
    items.push_back({c.path, (*exts)[i].get<std::string>()});
    where.push_back(i);
  }
  auto shared_answers = std::make_shared<std::vector<Json>>(std::move(answers));
  ingest::ingest_batch(std::move(items), originals, nullptr,
                       [shared_answers, where = std::move(where), respond](std::vector<ingest::FileOutcome> outcomes) {
                         Json list = Json::array();
                         for (std::size_t k = 0; k < outcomes.size(); ++k)
                           (*shared_answers)[where[k]] = outcome_json(outcomes[k]);
                         for (auto& a : *shared_answers) list.push_back(std::move(a));
                         respond(Reply::Value(std::move(list)));
                       });
}

void hash_file(shell::Scope& scope, const Json& args, shell::Responder respond) {
  auto path = args.find("path");
  if (path == args.end() || !path->is_string()) return respond(Reply::Error("缺少参数或参数类型不对：path"));
  auto c = scope.check(path->get<std::string>(), true);
  if (!c.ok) return respond(Reply::Error(c.error));
  ingest::run_on_pool([file = c.path, respond] {
    auto h = ingest::hash_file(file);
    if (!h.ok) return respond(Reply::Error(h.error));
    respond(Reply::Value(Json{{"hash", h.hash}, {"size", h.size}}));
  });
}

}  // namespace host
