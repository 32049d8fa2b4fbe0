// The host's rule for which folder may become the library, as a table of
// cases kept in tests/library-decisions.json: each row the facts read of a
// folder and the host's state, and the outcome and code decided. The place
// rule is a table in the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "host/core/library_place.h"
#include "host/library/decide.h"
#include "host/shell/service.h"
#include "tests/host/temp_home.h"

namespace {

using shell::Json;

// Parsed once, on first use, and shared by both tables; the file is found under
// MORAVEL_SOURCE_DIR.
const Json& table() {
  static const Json doc = [] {
    std::ifstream in(std::string(MORAVEL_SOURCE_DIR) + "/tests/library-decisions.json");
    return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  }();
  return doc;
}

// Copies a JSON array into a vector so ValuesIn can make one test per row.
std::vector<Json> rows(const Json& list) {
  std::vector<Json> out;
  for (const auto& r : list) out.push_back(r);
  return out;
}

// An identity is written as [device, inode]; anything that is not an array gives the default
// Identity.
library::Identity identity_of(const Json& j) {
  if (!j.is_array()) return {};
  return library::Identity{j[0].get<dev_t>(), j[1].get<ino_t>()};
}

std::vector<std::string> texts(const Json& j, const char* key) {
  std::vector<std::string> out;
  if (j.contains(key))
    for (const auto& t : j[key]) out.push_back(t.get<std::string>());
  return out;
}

// Defaults describe an existing, readable, writable, non-empty, non-library directory at
// /home/u/x, so a row lists only the facts that differ. is_directory is forced false when the
// folder does not exist.
library::Facts facts_of(const Json& j) {
  library::Facts f;
  f.real = j.value("real", std::string("/home/u/x"));
  f.path = f.real;
  f.place = j.value("place", std::string());
  f.place_message = j.value("placeMessage", std::string());
  f.exists = j.value("exists", true);
  f.is_directory = f.exists && j.value("isDirectory", true);
  f.readable = j.value("readable", true);
  f.writable = j.value("writable", true);
  f.why_not = j.value("whyNot", std::string());
  f.empty = j.value("empty", false);
  f.library_like = j.value("libraryLike", false);
  // Only a string sets marker_id, so a null markerId leaves it unset.
  if (j.contains("markerId") && j["markerId"].is_string()) f.marker_id = j["markerId"].get<std::string>();
  f.identity = identity_of(j.value("identity", Json()));
  return f;
}

library::RecordedFolder folder_of(const Json& j) { return {j.at("path").get<std::string>(), identity_of(j.value("identity", Json()))}; }

// Keys absent from the row leave the State's own defaults, and a kept library counts as intact
// only when the row says so.
library::State state_of(const Json& j) {
  library::State s;
  if (j.contains("kept")) {
    const auto& k = j["kept"];
    s.kept = library::KeptLibrary{k.at("path"), k.at("id"), identity_of(k.value("identity", Json())), k.value("intact", false)};
  }
  if (j.contains("bound")) s.bound = folder_of(j["bound"]);
  if (j.contains("moveTarget")) s.move_target = folder_of(j["moveTarget"]);
  s.library_picks = texts(j, "libraryPicks");
  s.other_picks = texts(j, "otherPicks");
  s.carried = texts(j, "carried");
  return s;
}

class Decisions : public ::testing::TestWithParam<Json> {};

TEST_P(Decisions, AreTheTablesRow) {
  const Json& row = GetParam();
  // A row without a request, or without moveTarget in it, decides with moveTarget false.
  const auto request = library::Request{row.value("request", Json::object()).value("moveTarget", false)};
  const auto d = library::decide(facts_of(row["facts"]), state_of(row["state"]), request);
  // The row's covers text is attached to every failure reported below.
  SCOPED_TRACE(row["covers"].get<std::string>());
  EXPECT_EQ(library::outcome_name(d.outcome), row["outcome"].get<std::string>()) << d.message;
  EXPECT_EQ(d.code, row["code"].get<std::string>()) << d.message;
  // Open and create need no words; a pick says how, a refusal why.
  if (d.binds()) EXPECT_EQ(d.message, "");
  if (d.outcome == library::Outcome::pick) EXPECT_TRUE(d.message.ends_with("请点「选择文件夹」选择它")) << d.message;
  if (d.outcome == library::Outcome::refused) EXPECT_FALSE(d.message.empty());
  // messageHas and messageLacks are optional substrings that a row can require in the message or
  // forbid from it.
  if (row.contains("messageHas")) EXPECT_NE(d.message.find(row["messageHas"].get<std::string>()), std::string::npos) << d.message;
  if (row.contains("messageLacks")) EXPECT_EQ(d.message.find(row["messageLacks"].get<std::string>()), std::string::npos) << d.message;
}

// Each test is named by its row's name, so row names must be unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(Table, Decisions, ::testing::ValuesIn(rows(table()["decisions"])),
                         [](const ::testing::TestParamInfo<Json>& info) { return info.param["name"].get<std::string>(); });

class Places : public ::testing::TestWithParam<Json> {};

// The folders (home, own, earlierInstall, programs) are shared by every place case; only path,
// code and messageHas vary per row.
TEST_P(Places, AreTheTablesRow) {
  const Json& folders = table()["places"]["folders"];
  core::Places places;
  places.home = folders["home"];
  places.own = texts(folders, "own");
  places.earlier_install = folders["earlierInstall"];
  places.programs = texts(folders, "programs");
  const auto verdict = core::place_of(GetParam()["path"].get<std::string>(), places);
  EXPECT_EQ(verdict.code, GetParam()["code"].get<std::string>()) << GetParam()["path"];
  if (GetParam().contains("messageHas"))
    EXPECT_NE(verdict.message.find(GetParam()["messageHas"].get<std::string>()), std::string::npos) << verdict.message;
}

INSTANTIATE_TEST_SUITE_P(Table, Places, ::testing::ValuesIn(rows(table()["places"]["cases"])));

// The executable's folder is the program's own only where it is not the home
// folder or above it; nor does a PATH entry that is the home folder (or the
// root) take all of it.
TEST(PlacesFor, TheHomeFolderIsNeverTheProgramsOwnAsAWhole) {
  TempHome home;
  // PATH lists the home folder and the root beside two ordinary entries; neither whole-tree entry
  // may make all of home a program folder.
  home.set("PATH", home.path() + ":/:" + home.path() + "/tools:/usr/bin");
  for (const std::string& exe : {home.path(), std::string("/"), home.path() + "/apps/moravel"}) {
    auto folders = core::AppFolders::from_environment();
    // Only the exe folder changes per pass: home itself, the root, and a folder below home, of
    // which only the last counts as the program's own.
    folders.exe = exe;
    const auto places = core::places_for(folders, false);
    const bool own = std::find(places.own.begin(), places.own.end(), exe) != places.own.end();
    EXPECT_EQ(own, exe == home.path() + "/apps/moravel") << exe;
    // A Documents folder stays usable in every pass, while the tools entry from PATH and home/bin
    // are program folders whatever exe is.
    EXPECT_EQ(core::place_of(home.path() + "/Documents/Moravel图册数据", places).code, "") << exe;
    EXPECT_EQ(core::place_of(home.path() + "/tools/lib", places).code, "program_folder");
    EXPECT_EQ(core::place_of(home.path() + "/bin", places).code, "program_folder");
  }
}

}  // namespace
