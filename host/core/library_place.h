// Where a library may not live, as a rule of text over canonical paths: the
// whole disk, the system's folders, the home folder itself, a hidden folder
// inside it, the program's own folders (the older installation's library
// folder aside), and the folders a login shell runs programs from. Pure: the
// folders are resolved once by places_for, the rule itself reads no disk.
#pragma once

#include <string>
#include <vector>

#include "host/core/folders.h"

namespace core {

struct Places {
  std::string home;
  // The program's own folders; the executable's only where it is not the
  // home folder or a folder above it.
  std::vector<std::string> own;
  // $APPLOCALDATA/data: the library of an older installation.
  std::string earlier_install;
  // ~/bin and the absolute folders on PATH (none that is the home folder or
  // above it, nor the root).
  std::vector<std::string> programs;
};

// The places of this user, each made canonical where it exists (else
// normalised as named), or only normalised when `canonical` is false.
Places places_for(const AppFolders& folders, bool canonical = true);

// Which place a normalised absolute path lies in: code "" for none that
// matters, "earlier_install" for the older installation's folder itself,
// else the refusal's code (whole_disk, system, home, hidden, own_folder,
// program_folder) with the user's words naming the folder.
struct PlaceVerdict {
  std::string code;
  std::string message;
  bool refused() const { return !code.empty() && code != "earlier_install"; }
};
PlaceVerdict place_of(const std::string& path, const Places& places);

// The text of the own-folder refusal, naming the folder.
std::string own_folder_text(const std::string& folder);

}  // namespace core
