#include "host/library/decide.h"

#include <algorithm>

#include "host/core/folders.h"
#include "host/core/names.h"

namespace library {
namespace {

constexpr const char* kPickIt = "请点「选择文件夹」选择它";

Decision open(const char* code) { return {Outcome::open, code, ""}; }
Decision create(const Facts& f) { return {Outcome::create, f.exists ? "empty_folder" : "new_folder", ""}; }
Decision pick(const char* code, const std::string& why) { return {Outcome::pick, code, why + kPickIt}; }
Decision refused(std::string code, std::string message) { return {Outcome::refused, std::move(code), std::move(message)}; }

// The folder itself, by its identity where that was recorded; a folder put
// in its place has another. The kept library recorded by an earlier version
// has only its path.
bool same_folder(const Facts& f, const std::string& path, const Identity& identity) {
  return f.exists && f.real == path && (!identity.known() || f.identity == identity);
}

const std::string* below_one_of(const std::string& path, const std::vector<std::string>& folders) {
  for (const auto& folder : folders)
    if (core::at_or_below(path, folder)) return &folder;
  return nullptr;
}

// A new library in a new or empty folder; a folder holding other files is
// never one.
Decision new_library_or_not_empty(const Facts& f) {
  if (!f.exists || f.empty) return create(f);
  return refused("not_empty", "这个文件夹不是空的，请选择空文件夹或已有的Moravel图库。");
}

}  // namespace

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::open: return "open";
    case Outcome::create: return "create";
    case Outcome::pick: return "pick";
    case Outcome::refused: break;
  }
  return "refused";
}

Decision decide(const Facts& f, const State& s, const Request& request) {
  const std::string shown = f.path;
  // Where no library may live, whatever the folder holds.
  if (!f.place.empty() && f.place != "earlier_install") return refused(f.place, f.place_message);
  if (f.exists && !f.is_directory) return refused("not_directory", "这个位置不是文件夹：" + shown);
  if (!f.readable) return refused("unreadable", f.why_not);

  // The folders the host already holds as the library: bound in this run,
  // kept from an earlier one, or a move's target it recorded.
  const bool is_bound = s.bound && same_folder(f, s.bound->path, s.bound->identity);
  // The kept library at its place, or that same folder reached by another
  // spelling (a bind mount, a name in another case). Moved elsewhere, it is
  // picked again where it is now: a folder's number can be reused once it
  // is gone.
  const bool is_kept = s.kept && f.exists &&
                       (f.real == s.kept->path || (s.kept->identity.known() && f.identity == s.kept->identity));
  const bool is_move_target = s.move_target && same_folder(f, s.move_target->path, s.move_target->identity);
  if (!is_bound && !is_kept && !is_move_target) {
    if (const std::string* pick = below_one_of(f.real, s.other_picks))
      return refused("inside_pick", "不能把图库放在为导入、导出或备份选择的文件夹里：" + core::name_to_text(*pick));
  }
  if (!f.writable) return refused(f.exists ? "unwritable" : "cannot_create", f.why_not);
  if (is_bound) return open("bound");
  if (is_kept) return open("kept");
  if (is_move_target) return open("move_target");

  // At a first start with nothing kept, the older installation's library.
  const bool first_start = !s.kept && s.carried.empty();
  if (f.place == "earlier_install") {
    if (first_start && f.exists) return open("earlier_install");
    return refused("own_folder", f.place_message);
  }
  // A library an earlier version kept, until one is accepted.
  if (!s.kept && f.exists && std::find(s.carried.begin(), s.carried.end(), f.real) != s.carried.end())
    return open("carried");

  const bool picked = below_one_of(f.real, s.library_picks) != nullptr;
  // The copy a move made, in the folder the user picked for it, recorded as
  // the move's target before the switch.
  if (request.move_target && picked && s.kept && f.exists && f.marker_id == s.kept->id) return open("move_target");
  // The user's own pick in the library's dialog.
  if (picked) {
    if (f.exists && f.library_like) return open("picked");
    return new_library_or_not_empty(f);
  }

  // On the page's word alone.
  if (s.kept && s.kept->intact)
    return pick("library_in_place",
                "本机的图库还在原来的位置：" + core::name_to_text(s.kept->path) + "。如确需改用这个文件夹作为图库，");
  if (f.exists && f.library_like) {
    if (s.kept && f.marker_id == s.kept->id)
      return pick("moved_library", "这个文件夹里是本机的图库（已不在原来的位置）。要在这里继续使用它，");
    return pick("held_content", "这个文件夹里已有图库或原图。如确需使用它，");
  }
  return new_library_or_not_empty(f);
}

}  // namespace library
