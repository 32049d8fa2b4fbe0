// Pictures made from the originals (workshop tiles and stage copies, display
// copies) kept under "$APPCACHE/derived/" as "<sha256>-<long edge>.jpg".
// The folder is held to a size: the least recently used files go first.
// Files are written under a temporary name and renamed, so a reader never
// sees half a file; temporary files an earlier run left go at first use.
// Neutral code (POSIX only); safe on any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/result.h"

namespace pixels {

inline constexpr std::uint64_t kDefaultCacheCap = 512ull << 20;

// "<64 lower-case hex>-<2 to 5 digits>.jpg"
bool is_derived_name(std::string_view name);
std::string derived_name(const std::string& hash, int long_edge);
// True for 64 lower-case hex digits.
bool is_sha256_hex(std::string_view text);

class DerivedCache {
 public:
  // `temps_before`: temporary files last changed before then are leftovers.
  DerivedCache(std::string dir, std::uint64_t cap, std::time_t temps_before);

  const std::string& dir() const { return dir_; }
  // The file's path when it is there, and marks it used; else nullopt.
  std::optional<std::string> find(const std::string& name);
  // Stores `bytes` as `name` and answers its path; then removes the least
  // recently used files until the folder is within its cap again (never
  // the file just stored).
  core::Result<std::string> put(const std::string& name, std::string_view bytes);
  // The bytes the folder holds, as counted.
  std::uint64_t total();

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::uint64_t used = 0;  // larger is more recent
  };
  void load_locked();
  void evict_locked(const std::string& keep);

  std::mutex mu_;
  std::string dir_;
  std::uint64_t cap_;
  std::time_t temps_before_;
  bool loaded_ = false;
  std::map<std::string, Entry> entries_;
  std::uint64_t total_ = 0;
  std::uint64_t clock_ = 0;
};

// The program's cache: "$APPCACHE/derived", 512 MiB.
DerivedCache& app_derived_cache();

}  // namespace pixels
