// Files written whole through a temporary file: the file replaced keeps its
// permissions, a new one follows the umask, and a write killed midway leaves
// a record by which the next start removes its temporary file, and nothing
// else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "config/scope.h"
#include "host/core/files.h"
#include "host/core/maintenance.h"
#include "host/core/unfinished.h"
#include "host/maintenance_commands.h"
#include "host/shell/scope.h"
#include "host/shell/services/fs.h"
#include "tests/host/picture_fixtures.h"
#include "tests/host/route_calls.h"
#include "tests/host/temp_home.h"

namespace stdfs = std::filesystem;

// Every flush of this program goes through here: counted on a thread that
// asks for it, and done all the same.
namespace {
thread_local bool counting_flushes = false;
thread_local int flushes = 0;
}  // namespace
extern "C" int fsync(int fd) {
  if (counting_flushes) ++flushes;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

unsigned mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Our temporary files left in `dir`.
std::vector<std::string> temps_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (core::is_our_temp_name(name)) out.push_back(name);
  }
  return out;
}

class UmaskFor {
 public:
  explicit UmaskFor(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskFor() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ReplacedFiles, KeepTheirModeAndNewOnesFollowTheUmask) {
  TempHome temp;
  const std::string dir = temp.path() + "/lib";
  stdfs::create_directories(dir);
  auto folders = shell::AppFolders::from_environment();
  shell::Scope scope(folders, config::scope_allow(), config::scope_deny(), "");
  ASSERT_TRUE(scope.allow_directory(dir, true, shell::kLibraryGrant).ok());
  struct Case {
    const char* name;
    int existing;  // the file's mode before, -1 for none
    mode_t umask;
    unsigned expected;
  };
  const Case cases[] = {
      {"private", 0600, 022, 0600},
      {"group", 0640, 022, 0640},
      {"runnable", 0755, 077, 0755},
      {"new_under_077", -1, 077, 0600},
      {"new_under_022", -1, 022, 0644},
  };
  spit(dir + "/source", "new");
  // Each way a file is written whole: the core call, the byte route, the
  // file service, a copy over it.
  using Write = std::function<bool(const std::string&)>;
  const std::pair<const char*, Write> writes[] = {
      {"replace_file", [](const std::string& p) { return core::replace_file(p, "new").ok(); }},
      {"post", [&](const std::string& p) { return post_bytes(scope, p, "new").status == 200; }},
      {"write_text_file",
       [&](const std::string& p) { return services::fs::write_text_file(scope, {{"path", p}, {"contents", "new"}}).ok(); }},
      {"copy_files",
       [&](const std::string& p) {
         std::promise<shell::Reply> answer;
         host::copy_files(scope, {{"pairs", {{{"from", dir + "/source"}, {"to", p}}}}, {"overwrite", true}},
                          [&](shell::Reply r) { answer.set_value(std::move(r)); });
         auto r = answer.get_future().get();
         return r.ok() && (*r)[0]["ok"] == true;
       }},
  };
  for (const auto& [how, write] : writes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(how) + " " + c.name);
      const std::string path = dir + "/" + how + "-" + c.name;
      if (c.existing >= 0) {
        spit(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
      }
      {
        UmaskFor mask(c.umask);
        ASSERT_TRUE(write(path));
      }
      EXPECT_EQ(slurp(path), "new");
      EXPECT_EQ(mode_of(path), c.expected) << std::oct << mode_of(path);
    }
  }
  EXPECT_TRUE(temps_in(dir).empty());
}

// ---- writes killed midway ----

class UnfinishedWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path() + "/lib";
    stdfs::create_directories(dir_);
    records_ = core::unfinished_records_folder(core::AppFolders::from_environment());
    core::record_unfinished_writes_in(records_);
  }
  void TearDown() override { core::record_unfinished_writes_in(""); }

  // Runs `work` in a child process that is then killed: what a write it
  // began leaves stays as a killed program leaves it.
  static void killed_during(const std::function<void()>& work) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      work();
      ::raise(SIGKILL);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }

  // A write of the file `name` killed after its first bytes: the temporary
  // file it left.
  std::string killed_write(const std::string& name) {
    killed_during([&] {
      auto file = core::ReplacingFile::open(dir_ + "/" + name);
      if (!file || !file->write(std::string(1 << 20, 'x'))) ::_exit(3);
      ::raise(SIGKILL);
    });
    auto temps = temps_in(dir_);
    EXPECT_EQ(temps.size(), 1u);
    return temps.empty() ? std::string() : temps[0];
  }

  bool records_empty() const { return !stdfs::exists(records_) || stdfs::is_empty(records_); }

  TempHome temp_;
  std::string dir_, records_;
};

TEST_F(UnfinishedWrites, TheTemporaryFileOfAKilledWriteGoesAtTheNextStartAndTheTargetStays) {
  spit(dir_ + "/photo.jpg", "old");
  const std::string temp = killed_write("photo.jpg");
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(stdfs::file_size(dir_ + "/" + temp), 1u << 20);
  EXPECT_FALSE(records_empty());

  EXPECT_EQ(core::remove_unfinished_writes(records_), 1);
  EXPECT_TRUE(temps_in(dir_).empty());
  EXPECT_EQ(slurp(dir_ + "/photo.jpg"), "old");
  EXPECT_TRUE(records_empty());
  // Once is enough.
  EXPECT_EQ(core::remove_unfinished_writes(records_), 0);
}

TEST_F(UnfinishedWrites, AWriteThatStillRunsIsLeftAloneAndAFinishedOneLeavesNoRecord) {
  auto running = core::ReplacingFile::open(dir_ + "/a.txt");
  ASSERT_TRUE(running.ok());
  ASSERT_TRUE(running->write("half"));
  EXPECT_FALSE(records_empty());
  EXPECT_EQ(core::remove_unfinished_writes(records_), 0);
  ASSERT_EQ(temps_in(dir_).size(), 1u);
  ASSERT_TRUE(running->commit());
  EXPECT_EQ(slurp(dir_ + "/a.txt"), "half");
  EXPECT_TRUE(records_empty());
  ASSERT_TRUE(core::replace_file(dir_ + "/b.txt", "whole"));
  { auto dropped = core::ReplacingFile::open(dir_ + "/c.txt"); }
  EXPECT_TRUE(records_empty());
  EXPECT_TRUE(temps_in(dir_).empty());
}

// A record is never a reason to remove something that is not our temporary
// file any more.
TEST_F(UnfinishedWrites, OnlyOurTemporaryFileInTheRecordedFolderIsRemoved) {
  struct Case {
    const char* name;
    // After the kill: what is done to the folder; answers the path that must stay.
    std::function<std::string(const std::string& dir, const std::string& temp)> change;
  };
  const std::vector<Case> cases = {
      {"temp_replaced_by_a_link",
       [](const std::string& dir, const std::string& temp) {
         spit(dir + "/target.txt", "keep");
         stdfs::remove(dir + "/" + temp);
         stdfs::create_symlink(dir + "/target.txt", dir + "/" + temp);
         return dir + "/target.txt";
       }},
      {"temp_with_a_second_link",
       [](const std::string& dir, const std::string& temp) {
         stdfs::create_hard_link(dir + "/" + temp, dir + "/kept.bin");
         return dir + "/kept.bin";
       }},
      {"folder_replaced_by_another",
       [](const std::string& dir, const std::string& temp) {
         stdfs::rename(dir, dir + ".old");
         stdfs::create_directories(dir);
         spit(dir + "/" + temp, "someone else's");
         return dir + "/" + temp;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(dir_);
    stdfs::remove_all(dir_ + ".old");
    stdfs::create_directories(dir_);
    const std::string temp = killed_write("x.txt");
    ASSERT_FALSE(temp.empty());
    const std::string kept = c.change(dir_, temp);
    core::remove_unfinished_writes(records_);
    EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(kept))) << kept;
    EXPECT_TRUE(records_empty());
  }
  // A record that names a file of the user's, however it came to be.
  spit(dir_ + "/notes.txt", "mine");
  killed_during([&] {
    int dir = ::open(dir_.c_str(), O_PATH | O_DIRECTORY);
    auto record = core::UnfinishedWrite::begin(dir, "notes.txt", true);
    if (!record.recorded()) ::_exit(3);
    ::raise(SIGKILL);
  });
  EXPECT_FALSE(records_empty());
  EXPECT_EQ(core::remove_unfinished_writes(records_), 0);
  EXPECT_EQ(slurp(dir_ + "/notes.txt"), "mine");
  EXPECT_TRUE(records_empty());
}

// A folder on another disk may carry the recorded folder's inode number:
// the record names a folder by both.
TEST_F(UnfinishedWrites, AFolderOnAnotherDiskWithTheSameInodeNumberIsAnotherFolder) {
  char other_tmpl[] = "/dev/shm/moravel-test-XXXXXX";
  struct stat ours, theirs;
  if (!::mkdtemp(other_tmpl)) GTEST_SKIP() << "no second file system to try";
  const std::string other = other_tmpl;
  ASSERT_EQ(::stat(dir_.c_str(), &ours), 0);
  ASSERT_EQ(::stat(other.c_str(), &theirs), 0);
  if (ours.st_dev == theirs.st_dev) {
    stdfs::remove_all(other);
    GTEST_SKIP() << "no second file system to try";
  }
  const std::string temp = killed_write("x.txt");
  ASSERT_FALSE(temp.empty());
  std::vector<std::string> records;
  for (const auto& e : stdfs::directory_iterator(records_)) records.push_back(e.path().string());
  ASSERT_EQ(records.size(), 1u);
  // The record as it would read had the write run in `other`, were that
  // folder's inode number the same as the one recorded: only the number
  // and the path are put in its place.
  std::string text = slurp(records[0]);
  const std::string inode = "\n" + std::to_string(ours.st_ino) + "\n";
  const auto at = text.find(inode);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, inode.size(), "\n" + std::to_string(theirs.st_ino) + "\n");
  ASSERT_EQ(text.substr(text.size() - dir_.size()), dir_);
  text.replace(text.size() - dir_.size(), dir_.size(), other);
  spit(records[0], text);
  spit(other + "/" + temp, "someone else's");

  core::remove_unfinished_writes(records_);
  EXPECT_EQ(slurp(other + "/" + temp), "someone else's");
  EXPECT_TRUE(records_empty());
  stdfs::remove_all(other);
}

// A record is flushed to disk only for a write that is flushed itself: a
// write left to the system's own writeback, as every copy of a backup is,
// costs no flush for its record (a killed program leaves both to the system
// alike, which the next start reads).
TEST_F(UnfinishedWrites, OnlyAWriteThatIsFlushedFlushesItsRecord) {
  spit(dir_ + "/source", "bytes");
  struct Case {
    const char* name;
    std::function<bool()> write;
    bool flushed;  // the write asks for its data on disk
  };
  const Case cases[] = {
      {"replaced", [&] { return core::replace_file(dir_ + "/a", "x").ok(); }, false},
      {"copied", [&] { return maint::copy_no_follow(dir_ + "/source", dir_ + "/b", true).ok(); }, false},
      {"replaced_and_flushed", [&] { return core::replace_file(dir_ + "/c", "x", {.sync = true}).ok(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flushes = 0;
    counting_flushes = true;
    const bool ok = c.write();
    counting_flushes = false;
    ASSERT_TRUE(ok);
    // A flushed write: its file and folder, and its record and theirs before.
    if (c.flushed) EXPECT_EQ(flushes, 4);
    else EXPECT_EQ(flushes, 0);
  }
  EXPECT_TRUE(records_empty());
}

TEST_F(UnfinishedWrites, TheRecordsAreOutOfThePagesReach) {
  auto folders = shell::AppFolders::from_environment();
  shell::Scope scope(folders, config::scope_allow(), config::scope_deny(), "");
  EXPECT_TRUE(scope.is_allowed(folders.data + "/notes.txt", true, shell::Access::read_write));
  for (const std::string& p : {records_, records_ + "/0123456789abcdef.rec"})
    EXPECT_EQ(scope.check(p, true, shell::Access::read).code(), core::Errc::out_of_scope) << p;
}

}  // namespace
