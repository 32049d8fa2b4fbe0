// Which folder may become the library, decided in one place from what the
// host read of the folder (the facts) and what it holds of this run and the
// runs before (the state). Pure: it reads no disk and takes no lock, so it
// reads as a table of cases (tests/host/library_cases.json).
//
// The library changes folder only
//  - to a folder the user picked in this run in the library's own folder
//    dialog (its title and button are the host's words, not the page's),
//  - to the target of a move the host recorded before the switch,
//  - when nothing is kept or the kept library is gone, to a new or empty
//    folder the page names (a library being set up),
//  - at a first start with nothing kept, to the older installation's folder,
// and never where the place rule refuses or inside a folder picked for an
// import, an export or a backup. A marker proves nothing: the page can read
// and write one, so an id alone never moves the library.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace library {

// What a folder is, beyond what its path says: the same folder reached by
// another spelling, a bind mount or a case-insensitive name has the same
// identity; a folder put in its place has another.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known() const { return ino != 0; }
  bool operator==(const Identity&) const = default;
};

// What the host read of the folder, opened where its path was resolved.
struct Facts {
  std::string path;  // as the user gave it (for the words)
  std::string real;  // canonical
  // The place rule's verdict for the path (core::place_of): "" none,
  // "earlier_install", or a refusal's code, with its words.
  std::string place;
  std::string place_message;
  bool exists = false;
  bool is_directory = false;
  // It could be listed; else why not.
  bool readable = true;
  // It takes writes (a folder that is there), or it can be made (one that is
  // not); else why not.
  bool writable = true;
  std::string why_not;
  bool empty = false;
  // A marker file of any content, or an Originals folder, is there.
  bool library_like = false;
  std::optional<std::string> marker_id;  // a valid marker's id
  Identity identity;
};

struct KeptLibrary {
  std::string path;
  std::string id;
  // The identity of the folder at its place now (unknown when none is).
  Identity identity;
  // Still at its place and carrying its id.
  bool intact = false;
};

struct RecordedFolder {
  std::string path;
  Identity identity;
};

// What the host holds, as one snapshot.
struct State {
  std::optional<KeptLibrary> kept;
  // The folder bound as the library in this run.
  std::optional<RecordedFolder> bound;
  // Folders the user picked in the library's folder dialog in this run.
  std::vector<std::string> library_picks;
  // Folders picked for anything else (an import, an export, a backup).
  std::vector<std::string> other_picks;
  // The target of a move, recorded by the host before the switch.
  std::optional<RecordedFolder> move_target;
  // Libraries carried over from an earlier version's grant file.
  std::vector<std::string> carried;
};

// What the page asks: a bind, or a bind that records a move's target.
struct Request {
  bool move_target = false;
};

enum class Outcome { open, create, pick, refused };

struct Decision {
  Outcome outcome = Outcome::refused;
  std::string code;
  std::string message;  // "" for open and create
  bool binds() const { return outcome == Outcome::open || outcome == Outcome::create; }
};

const char* outcome_name(Outcome outcome);

Decision decide(const Facts& facts, const State& state, const Request& request = {});

}  // namespace library
