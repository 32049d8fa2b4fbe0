// Pictures made from the originals (workshop tiles and stage copies, display
// copies) kept under "$APPCACHE/derived/" as "<sha256>-<long edge>.jpg" or
// ".webp". The folder is held to a size: the least recently used files go
// first, except those held (a workshop item's tile and stage copy stay for as
// long as the item refers to them). Files are written under a temporary name
// and renamed, so a reader never sees half a file; temporary files an earlier
// run left go at first use, and a file found cut short is removed, to be
// made again. Files of an earlier format of the folder go at first use.
// Neutral code (POSIX only); safe on any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.h"

namespace pixels {

inline constexpr std::uint64_t kDefaultCacheCap = 512ull << 20;

// "<64 lower-case hex>-<2 to 5 digits>.jpg" or ".webp"
bool is_derived_name(std::string_view name);
// `ext`: "jpg" or "webp".
std::string derived_name(const std::string& hash, int long_edge, std::string_view ext = "jpg");
// The MIME type a derived file is served with.
const char* derived_mime(std::string_view name);
// True for 64 lower-case hex digits.
bool is_sha256_hex(std::string_view text);

class DerivedCache {
 public:
  // `temps_before`: temporary files last changed before then are leftovers.
  DerivedCache(std::string dir, std::uint64_t cap, std::time_t temps_before);

  const std::string& dir() const { return dir_; }
  // The file's path when it is there whole, and marks it used; else nullopt
  // (a file cut short is removed). With `hold_as`, the file is also held by
  // that owner, as if it had just been stored under that hold.
  std::optional<std::string> find(const std::string& name, const std::string& hold_as = {});
  // Stores `bytes` as `name` and answers its path; then removes the least
  // recently used files until the folder is within its cap again (never
  // the file just stored, nor a held one). With `hold_as`, the file is
  // also held by that owner from the moment it is there.
  core::Result<std::string> put(const std::string& name, std::string_view bytes, const std::string& hold_as = {});
  // `owner` now holds exactly those of `names` that this cache stored under
  // a hold (put with `hold_as`: what an intake made); other names are
  // passed over (none: it holds nothing). Held files are never evicted; the
  // folder may then pass its cap.
  void hold(const std::string& owner, const std::vector<std::string>& names);
  void release(const std::string& owner) { hold(owner, {}); }
  // The bytes the folder holds, as counted.
  std::uint64_t total();
  std::uint64_t cap() const { return cap_; }

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::uint64_t used = 0;  // larger is more recent
    bool whole = false;      // written by this run, or its ending checked
    bool holdable = false;   // stored under a hold by this run
  };
  void load_locked();
  void evict_locked(const std::string& keep);
  bool held_locked(const std::string& name) const;
  void drop_locked(std::map<std::string, Entry>::iterator it);

  std::mutex mu_;
  std::string dir_;
  std::uint64_t cap_;
  std::time_t temps_before_;
  bool loaded_ = false;
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::set<std::string>> holds_;  // owner → names
  std::uint64_t total_ = 0;
  std::uint64_t clock_ = 0;
};

// The cap MORAVEL_DERIVED_CACHE_BYTES sets: a positive whole number of
// bytes written in digits (at most 19); nullopt for anything else ("-1",
// "0", "1e9", " 5", "").
std::optional<std::uint64_t> cache_cap_of(std::string_view text);

// The program's cache: "$APPCACHE/derived", 512 MiB (MORAVEL_DERIVED_CACHE_BYTES,
// when set to a positive number, sets another cap: the tests use a small one;
// any other value keeps the default, with a line in the log).
DerivedCache& app_derived_cache();

}  // namespace pixels
