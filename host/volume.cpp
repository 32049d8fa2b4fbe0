#include "host/volume.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "host/core/files.h"
#include "host/core/names.h"
#include "host/data_root.h"


namespace host {
namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

// The parent as the path's text names it: "a/b/" -> "a", "/a" -> "/",
// "a" -> "" (empty), "/" -> none.
std::optional<std::string> parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return std::nullopt;
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return std::string();
  std::string parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent.empty() ? std::string("/") : parent;
}

}  // namespace

int system_statvfs(const std::string& path, struct statvfs* out) {
  return ::statvfs(path.c_str(), out) == 0 ? 0 : errno;
}

core::Result<VolumeStats> read_volume_stats(const std::string& path, const StatvfsSource& source) {
  struct statvfs st;
  std::memset(&st, 0, sizeof st);
  if (int err = source(path, &st)) return core::sys_error(err);
  // f_frsize is the unit of the block counts; some file systems leave it 0.
  std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  VolumeStats v;
  v.free = saturating_mul(st.f_bfree, unit);
  v.available = saturating_mul(st.f_bavail, unit);
  v.total = saturating_mul(st.f_blocks, unit);
  v.allocationGranularity = unit;
  return v;
}

shell::Reply disk_space_with(const std::string& raw, const StatvfsSource& source) {
  // The page's text of the path, mapped back to the name on disk.
  std::string path = core::text_to_name(trim_unicode(raw));
  if (path.empty()) return core::fail(core::Errc::invalid_argument, "目标路径为空");
  const core::Error missing{core::Errc::not_found, "目标路径不存在，无法读取所在磁盘的剩余空间"};
  for (;;) {
    struct stat st;
    if (path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0) break;
    auto parent = parent_of(path);
    if (!parent || parent->empty()) return missing;
    path = *parent;
  }
  auto first = read_volume_stats(path, source);
  if (!first) return core::prefixed("读取磁盘剩余空间失败：", first.error());
  auto second = read_volume_stats(path, source);
  if (!second) return core::prefixed("读取磁盘总容量失败：", second.error());
  shell::Json answer;
  answer["probedPath"] = core::name_to_text(path);
  answer["totalBytes"] = second->total;
  answer["availableBytes"] = first->available;
  return answer;
}

shell::Reply disk_space_in(const shell::Scope& scope, const std::string& raw, const StatvfsSource& source) {
  const std::string text = trim_unicode(raw);
  if (text.empty()) return core::fail(core::Errc::invalid_argument, "目标路径为空");
  // Only the disk of a path the page may know about, as resolved: the text
  // of a path tells nothing of what lies outside.
  auto known = scope.check_known(core::text_to_name(text));
  if (!known) return known.error();
  return disk_space_with(core::name_to_text(*known), source);
}

shell::Reply disk_space(const std::string& path) { return disk_space_in(shell::app_scope(), path, system_statvfs); }

}  // namespace host
