#include "host/ingest_commands.h"

#include <mutex>
#include <set>

#include <glib.h>

#include "host/core/ingest/ingest.h"
#include "host/core/names.h"

namespace host {
namespace {

using core::Errc;
using shell::Json;
using shell::Reply;

std::string base64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

}  // namespace

Json error_json(const core::Error& e) { return Json{{"ok", false}, {"error", e.text}, {"code", core::code_name(e.code)}}; }

Json ingest_outcome_json(ingest::FileOutcome& o) {
  if (!o) return error_json(o.error());
  Json j;
  j["ok"] = true;
  j["hash"] = std::move(o->hash);
  j["size"] = o->size;
  j["width"] = o->width;
  j["height"] = o->height;
  j["format"] = std::move(o->format);
  // Thumbnails are a few dozen kilobytes: as text in the reply they need no
  // second request and no store of their own in the host.
  j["thumb"] = base64(o->thumb);
  j["originalPath"] = std::move(o->original);
  j["originalError"] = o->original_error ? o->original_error->text : "";
  return j;
}

namespace {

std::string lower_hex(std::string text) {
  for (char& c : text) c = g_ascii_tolower(c);
  return text;
}

bool inside_folder(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

core::Error bad_argument(const char* name) {
  return core::fail(Errc::invalid_argument, std::string("缺少参数或参数类型不对：") + name);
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

core::Result<std::string> library_originals(shell::Scope& scope, const std::string& library) {
  auto lib = scope.check(core::text_to_name(library), true);
  if (!lib) return lib.error();
  const std::string originals = *lib + (lib->back() == '/' ? "Originals" : "/Originals");
  // Only the library folder holds a read-write grant, so a folder picked to
  // read from can never receive copies.
  auto writable = scope.check(originals, true, shell::Access::read_write);
  if (!writable) return writable.error();
  remove_leftovers_once(originals);
  return originals;
}

void ingest_files(shell::Scope& scope, const Json& args, shell::Responder respond) {
  auto paths = args.find("paths");
  auto exts = args.find("exts");
  auto library = args.find("library");
  if (paths == args.end() || !paths->is_array()) return respond(bad_argument("paths"));
  if (exts == args.end() || !exts->is_array() || exts->size() != paths->size()) return respond(bad_argument("exts"));
  if (library == args.end() || !library->is_string()) return respond(bad_argument("library"));
  for (std::size_t i = 0; i < paths->size(); ++i)
    if (!(*paths)[i].is_string() || !(*exts)[i].is_string()) return respond(bad_argument("paths"));
  // Optional: the SHA-256 each file must have ("" for any).
  auto expect = args.find("expect");
  const bool has_expect = expect != args.end() && !expect->is_null();
  if (has_expect) {
    if (!expect->is_array() || expect->size() != paths->size()) return respond(bad_argument("expect"));
    for (const auto& e : *expect)
      if (!e.is_string()) return respond(bad_argument("expect"));
  }

  // Optional: the folder every file must lie in (a backup package); links
  // are then never followed, neither out of it nor as the file itself.
  std::string root;
  if (auto within = args.find("within"); within != args.end() && !within->is_null()) {
    if (!within->is_string()) return respond(bad_argument("within"));
    auto r = scope.check(core::text_to_name(within->get<std::string>()), true);
    if (!r) return respond(r.error());
    root = *r;
  }

  auto checked_originals = library_originals(scope, library->get<std::string>());
  if (!checked_originals) return respond(checked_originals.error());
  const std::string& originals = *checked_originals;

  // A path outside the scope fails alone, with the scope's text.
  auto answers = std::make_shared<std::vector<Json>>(paths->size());
  std::vector<ingest::Item> items;
  std::vector<std::size_t> where;  // the answer's index of each item
  for (std::size_t i = 0; i < paths->size(); ++i) {
    const std::string& text = (*paths)[i].get_ref<const std::string&>();
    auto checked = scope.check(core::text_to_name(text), root.empty());
    if (!checked) {
      (*answers)[i] = error_json(checked.error());
      continue;
    }
    if (!root.empty() && !inside_folder(*checked, root)) {
      (*answers)[i] = error_json(core::fail(Errc::out_of_scope, "文件不在所选的文件夹里：" + text));
      continue;
    }
    items.push_back({*checked, (*exts)[i].get<std::string>(),
                     has_expect ? lower_hex((*expect)[i].get<std::string>()) : std::string(), root.empty()});
    where.push_back(i);
  }
  ingest::ingest_batch(std::move(items), originals, nullptr,
                       [answers, where = std::move(where), respond](std::vector<ingest::FileOutcome> outcomes) {
                         for (std::size_t k = 0; k < outcomes.size(); ++k)
                           (*answers)[where[k]] = ingest_outcome_json(outcomes[k]);
                         Json list = Json::array();
                         for (auto& a : *answers) list.push_back(std::move(a));
                         respond(std::move(list));
                       });
}

void hash_file(shell::Scope& scope, const Json& args, shell::Responder respond) {
  auto path = args.find("path");
  if (path == args.end() || !path->is_string()) return respond(bad_argument("path"));
  auto checked = scope.check(core::text_to_name(path->get<std::string>()), true);
  if (!checked) return respond(checked.error());
  ingest::run_on_pool([file = *checked, respond] {
    auto digest = ingest::hash_file(file);
    if (!digest) return respond(digest.error());
    respond(Json{{"hash", digest->hash}, {"size", digest->size}});
  });
}

void register_ingest_commands(shell::CommandRegistry& registry, shell::Scope& scope) {
  shell::Scope* s = &scope;
  registry.add("ingest_files", [s](shell::Context&, const Json& args, shell::Responder respond) {
    ingest_files(*s, args, std::move(respond));
  });
  registry.add("hash_file", [s](shell::Context&, const Json& args, shell::Responder respond) {
    hash_file(*s, args, std::move(respond));
  });
}

}  // namespace host
