#include "host/ingest_commands.h"

#include <mutex>
#include <set>

#include <glib.h>

#include "host/core/folders.h"
#include "host/core/ingest/ingest.h"
#include "host/core/names.h"
#include "host/core/executor.h"
#include "host/shell/command_args.h"
#include "host/shell/services/worker.h"

namespace host {
namespace {

using core::Errc;
using shell::Json;
using shell::Reply;

// The largest thumbnail edge the page may ask of `thumbnail_file`.
constexpr std::int64_t kLargestThumbEdge = 2048;

std::string base64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

}  // namespace

Json ingest_outcome_json(ingest::FileOutcome& o) {
  if (!o) return shell::error_json(o.error());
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
  return path != folder && core::at_or_below(path, folder);
}


// The optional `within`: the folder every file must lie in (a backup
// package); links are then never followed, neither out of it nor as the file
// itself. "" when not given.
core::Result<std::string> within_folder(const shell::Scope& scope, const shell::CommandArgs& args) {
  auto within = args.optional_text("within");
  if (!within) return within.error();
  if (!*within) return std::string();
  return scope.check(core::text_to_name(**within), true);
}

// A file named by the page, checked against the scope and, with a `within`
// folder (`root`), against that folder; it is then opened beneath its
// granted folder.
core::Result<core::PathBelow> checked_file(const shell::Scope& scope, const std::string& text, const std::string& root) {
  auto checked = scope.check_below(core::text_to_name(text), root.empty());
  if (checked && !root.empty() && !inside_folder(checked->path, root))
    return core::fail(Errc::out_of_scope, "文件不在所选的文件夹里：" + text);
  return checked;
}

}  // namespace

// Temporary copies that a killed write left behind go the first time a
// library is used in this run; later ones are this run's own.
void remove_leftovers_once(const core::PathBelow& originals) {
  static std::mutex mu;
  static std::set<std::string> done;
  {
    std::lock_guard lock(mu);
    if (!done.insert(originals.path).second) return;
  }
  core::executor().run([originals] { ingest::remove_stale_temps(originals, ingest::process_start_time()); });
}

core::Result<core::PathBelow> library_originals(shell::Scope& scope, const std::string& library) {
  auto lib = scope.check(core::text_to_name(library), true);
  if (!lib) return lib.error();
  const std::string originals = *lib + (lib->back() == '/' ? "Originals" : "/Originals");
  // Only the library folder holds a read-write grant, so a folder picked to
  // read from can never receive copies.
  auto writable = scope.check_below(originals, true, shell::Access::read_write);
  if (!writable) return writable.error();
  remove_leftovers_once(*writable);
  return writable;
}

void ingest_files(shell::Scope& scope, const Json& json, shell::Responder respond) {
  shell::CommandArgs args("ingest_files", json);
  auto paths = args.texts("paths");
  if (!paths) return respond(paths.error());
  auto exts = args.texts("exts");
  if (!exts) return respond(exts.error());
  if (exts->size() != paths->size()) return respond(args.invalid("exts"));
  auto library = args.text("library");
  if (!library) return respond(library.error());
  // Optional: the SHA-256 each file must have ("" for any).
  auto expect = args.optional_texts("expect");
  if (!expect) return respond(expect.error());
  if (*expect && (*expect)->size() != paths->size()) return respond(args.invalid("expect"));

  auto within = within_folder(scope, args);
  if (!within) return respond(within.error());
  const std::string root = *within;

  auto checked_originals = library_originals(scope, *library);
  if (!checked_originals) return respond(checked_originals.error());
  const core::PathBelow& originals = *checked_originals;

  // A path outside the scope fails alone, with the scope's text.
  auto answers = std::make_shared<std::vector<Json>>(paths->size());
  std::vector<ingest::Item> items;
  std::vector<std::size_t> where;  // the answer's index of each item
  for (std::size_t i = 0; i < paths->size(); ++i) {
    auto checked = checked_file(scope, (*paths)[i], root);
    if (!checked) {
      (*answers)[i] = shell::error_json(checked.error());
      continue;
    }
    items.push_back({checked->path, (*exts)[i], *expect ? lower_hex((**expect)[i]) : std::string(), root.empty(),
                     checked->root});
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

void thumbnail_file(shell::Scope& scope, const Json& json, shell::Responder respond) {
  shell::CommandArgs args("thumbnail_file", json);
  auto path = args.text("path");
  if (!path) return respond(path.error());
  auto within = within_folder(scope, args);
  if (!within) return respond(within.error());
  auto max_edge = args.integer_or("maxEdge", 16, kLargestThumbEdge, ingest::kThumbMaxEdge);
  if (!max_edge) return respond(max_edge.error());
  auto checked = checked_file(scope, *path, *within);
  if (!checked) return respond(checked.error());
  core::executor().run_then<Json>(
      [file = *checked, follow = within->empty(), edge = int(*max_edge)]() -> Reply {
        auto thumb = ingest::thumbnail_of_file(file.path, follow, edge, file.root);
        if (!thumb) return core::Error{thumb.error().code, core::name_to_text(thumb.error().text)};
        return Json{{"thumb", base64(thumb->jpeg)},
                    {"width", thumb->width},
                    {"height", thumb->height},
                    {"format", std::move(thumb->format)}};
      },
      respond);
}

void register_ingest_commands(shell::CommandRegistry& registry, shell::Scope& scope) {
  // Each body resolves its paths (disk work) off the main loop.
  shell::Scope* s = &scope;
  registry.add("ingest_files", services::off_main_command([s](const Json& args, shell::Responder respond) {
    ingest_files(*s, args, std::move(respond));
  }));
  registry.add("thumbnail_file", services::off_main_command([s](const Json& args, shell::Responder respond) {
    thumbnail_file(*s, args, std::move(respond));
  }));
}

}  // namespace host
