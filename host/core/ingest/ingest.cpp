/*
 * Streams one photo source in 1 MiB chunks to a SHA-256, a Thumbnailer and a temporary copy, then
 * names the copy by its hash. read_source() draws bytes from pulled chunks, from memory, or from a
 * file read with pread, and passes each chunk to a sink. ingest_source() supplies a sink that
 * feeds the thumbnailer and then the Spool, checks the expected hash, finishes the thumbnail, and
 * only then calls Spool::place() to rename the copy into its shard folder. A Spool that is never
 * placed unlinks its file on destruction. ingest_batch() runs ingest_file() per item on the
 * executor and gathers outcomes in item order.
 */
#include "host/core/ingest/ingest.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include <glib.h>
#include <openssl/evp.h>

#include "host/core/executor.h"
#include "host/core/files.h"
#include "host/core/ingest/thumbnail.h"

namespace ingest {
namespace {

// 1 MiB: both the read size and the size of each thread's buffer.
constexpr std::size_t kChunk = 1 << 20;
// Set during static initialisation; temporary files changed before it were left by an earlier run.
const std::time_t kProcessStart = std::time(nullptr);

using core::Errc;
using core::Error;
using core::Fd;

// "读取文件失败（/a/b.jpg）：<cause>", as the file service words it.
Error read_failure(const std::string& path, const Error& cause) {
  return core::prefixed("读取文件失败（" + path + "）：", cause);
}

// Opened without blocking and checked on the open file, so a named pipe or
// a device never stalls the worker.
core::Result<int> open_source(const std::string& path, bool follow_link, const std::string& root) {
  // With a root, the path is resolved beneath that folder by descriptor rather than opened as
  // named.
  auto fd = root.empty() ? core::open_regular_for_read(path, follow_link)
                         : core::open_regular_for_read(core::PathBelow(root, path), follow_link);
  if (!fd) return read_failure(path, fd.error());
  ::posix_fadvise(*fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

ssize_t pread_some(int fd, unsigned char* buf, std::size_t size, off_t at) {
  for (;;) {
    ssize_t n = ::pread(fd, buf, size, at);
    // Retries only on EINTR; 0 is end of file, and other failures return -1 with errno set.
    if (n >= 0 || errno != EINTR) return n;
  }
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const unsigned char* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finalises the context: for SHA-256 len is 32, giving 64 hex characters.
    EVP_DigestFinal_ex(ctx_, md, &len);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
      // High nibble first, so byte 0xa5 gives "a5".
      out.push_back(digits[md[i] >> 4]);
      out.push_back(digits[md[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

unsigned char* chunk_buffer() {
  // One buffer per thread, allocated on first use and reused by every later read there, so
  // concurrent workers never share it.
  thread_local std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk]);
  return buf.get();
}

std::string valid_ext(const std::string& ext) {
  // Only 1–8 lower-case letters or digits are kept, so no dot, slash or capital reaches the stored
  // name; "JPG" or "tar.gz" become "jpg".
  if (ext.empty() || ext.size() > 8) return "jpg";
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "jpg";
  return ext;
}

// The copy being written while the file streams in: a new file under a
// temporary name in Originals, created exclusively, so nothing existing is
// ever written through. Named once the hash is known.
class Spool {
 public:
  explicit Spool(const core::PathBelow& originals_dir) {
    // Failures are stored in err_, not thrown: write() then does nothing and place() returns them.
    if (auto made = core::make_dirs_below(originals_dir); !made) {
      err_ = made.error();
      return;
    }
    auto dir = core::open_below(originals_dir, O_PATH | O_DIRECTORY);
    if (!dir) {
      err_ = dir.error();
      return;
    }
    dir_ = std::move(*dir);
    for (int attempt = 0; attempt < 8; ++attempt) {
      char name[64];
      // Two random 32-bit values give 16 hex digits; with O_EXCL a clash fails with EEXIST, and up
      // to 8 names are tried.
      std::snprintf(name, sizeof name, ".ingest.%08x%08x.tmp", g_random_int(), g_random_int());
      temp_ = name;
      // O_EXCL with O_NOFOLLOW: any existing entry of that name, link or not, makes the open fail
      // instead of being opened.
      fd_ = ::openat(dir_.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd_ >= 0) return;
      err_ = core::sys_error(errno);
      if (errno != EEXIST) break;
    }
    // No file was created, so discard() has nothing to unlink.
    temp_.clear();
  }
  ~Spool() { discard(); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  void write(const unsigned char* data, std::size_t size) {
    // After the first failed write, later chunks are dropped and the error surfaces in place().
    if (err_ || fd_ < 0) return;
    auto w = core::write_all(fd_, std::string_view(reinterpret_cast<const char*>(data), size));
    if (!w) err_ = w.error();
  }

  void discard() {
    // fd_ becomes -1 before closing, so a later discard(), as in the destructor, closes nothing
    // twice.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temp_.empty()) ::unlinkat(dir_.get(), temp_.c_str(), 0);
    temp_.clear();
  }

  // Puts the copy at `rel` ("<2 hex>/<name>", inside Originals) unless a
  // regular file of `size` bytes is there already.
  core::Result<void> place(const std::string& rel, std::uint64_t size) {
    // No Originals descriptor means construction failed, and err_ holds why.
    if (dir_.get() < 0) return *err_;
    const std::string shard = rel.substr(0, 2);
    // rel is two shard characters, a slash, then the file name.
    const std::string name = rel.substr(3);
    // An existing shard is accepted here; an entry that is not a folder is caught by the
    // O_DIRECTORY open below.
    if (::mkdirat(dir_.get(), shard.c_str(), 0755) != 0 && errno != EEXIST) return core::sys_error(errno);
    Fd shard_dir(::openat(dir_.get(), shard.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A shard folder swapped for a link leads nowhere.
    if (shard_dir.get() < 0) return errno == ENOTDIR || errno == ELOOP ? core::sys_error(ENOTDIR) : core::sys_error(errno);
    struct stat st;
    // Names are content hashes, so a regular file of the same size under the same name is taken as
    // these bytes and the new copy is dropped.
    if (::fstatat(shard_dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) == size) {
      discard();
      return {};
    }
    // Checked only after the existing-file test, so a copy that failed to write still succeeds
    // when the file is already there.
    if (err_) return *err_;
    // The data is flushed before the file takes its final name.
    if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) return core::sys_error(errno);
    // rename replaces the name: a link or hard link there is never written through.
    if (::renameat(dir_.get(), temp_.c_str(), shard_dir.get(), name.c_str()) != 0) return core::sys_error(errno);
    // Placed: the destructor must no longer unlink it.
    temp_.clear();
    return {};
  }

 private:
  Fd dir_;
  std::string temp_;
  int fd_ = -1;
  std::optional<Error> err_;
};

// A temporary copy: ".ingest.<random>.tmp" in Originals, or
// ".<sha256>.<ext>.<random>.tmp" (the page's form) in a shard folder.
bool is_temp_name(const char* name, bool in_shard) {
  const std::size_t len = std::strlen(name);
  if (len < 6 || name[0] != '.' || std::strcmp(name + len - 4, ".tmp") != 0) return false;
  if (!in_shard) return std::strncmp(name, ".ingest.", 8) == 0;
  // At least 72 characters, with lower-case hex in positions 1–64 followed by a dot, matching the
  // ".<sha256>." start.
  if (len < 1 + 64 + 1 + 1 + 1 + 4) return false;
  for (int i = 1; i <= 64; ++i)
    if (!g_ascii_isxdigit(name[i]) || g_ascii_isupper(name[i])) return false;
  return name[65] == '.';
}

bool is_shard_name(const char* name) {
  return std::strlen(name) == 2 && g_ascii_isxdigit(name[0]) && g_ascii_isxdigit(name[1]) &&
         !g_ascii_isupper(name[0]) && !g_ascii_isupper(name[1]);
}

int remove_temps_in(int dirfd, bool in_shard, std::time_t before) {
  int removed = 0;
  // The directory stream owns a duplicate, so closedir leaves the caller's descriptor open.
  int fd = ::dup(dirfd);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return 0;
  }
  std::vector<std::string> shards;
  // Shard folders are gathered first and visited after closedir, so only one stream is open at a
  // time.
  while (struct dirent* e = ::readdir(dir)) {
    struct stat st;
    // AT_SYMLINK_NOFOLLOW judges a link as a link, so it is neither entered nor removed.
    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!in_shard && S_ISDIR(st.st_mode) && is_shard_name(e->d_name)) {
      shards.emplace_back(e->d_name);
    } else if (S_ISREG(st.st_mode) && is_temp_name(e->d_name, in_shard) && st.st_mtime < before) {
      if (::unlinkat(dirfd, e->d_name, 0) == 0) ++removed;
    }
  }
  ::closedir(dir);
  for (const auto& shard : shards) {
    // O_NOFOLLOW keeps a shard swapped for a link from being entered; with in_shard true no
    // further shards are gathered, so recursion stops at one level.
    Fd sub(::openat(dirfd, shard.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() >= 0) removed += remove_temps_in(sub.get(), true, before);
  }
  return removed;
}

}  // namespace

std::time_t process_start_time() { return kProcessStart; }

unsigned worker_count() { return core::Executor::worker_count(); }

core::Result<core::Fd> open_file(const Source& source) {
  auto opened = open_source(source.path, source.follow_link, source.root);
  if (!opened) return opened.error();
  return Fd(*opened);
}

core::Result<Digest> read_source(const Source& source, const ChunkSink& sink) {
  Sha256 sha;
  Digest out;
  auto take = [&](const unsigned char* data, std::size_t size) {
    // Once the decoder gives up (not a picture, too many pixels), reading on
    // is pointless: the source fails now, whatever its size.
    if (sink && !sink(data, size)) return false;
    sha.update(data, size);
    out.size += size;
    return true;
  };
  if (source.pull) {
    for (;;) {
      auto chunk = source.pull();
      if (!chunk) return chunk.error();
      // An empty chunk ends a pulled source.
      if (chunk->empty()) break;
      if (!take(reinterpret_cast<const unsigned char*>(chunk->data()), chunk->size()))
        return core::fail(Errc::invalid_data, kDecodeFailedText);
    }
  } else if (source.path.empty()) {
    const auto* data = reinterpret_cast<const unsigned char*>(source.bytes.data());
    // Memory is cut into the same chunks: 2.5 MiB gives calls of 1, 1 and 0.5 MiB.
    for (std::size_t at = 0; at < source.bytes.size(); at += kChunk) {
      if (!take(data + at, std::min(kChunk, source.bytes.size() - at)))
        return core::fail(Errc::invalid_data, kDecodeFailedText);
    }
  } else {
    Fd own;
    int fd = source.fd;
    // A caller's descriptor is read but not closed; only one opened here is owned by `own`.
    if (fd < 0) {
      auto opened = open_file(source);
      if (!opened) return opened.error();
      own = std::move(*opened);
      fd = own.get();
    }
    // From the start, at our own offset: a file opened once may be read
    // again (a header first, then the whole).
    unsigned char* buf = chunk_buffer();
    for (off_t at = 0;;) {
      ssize_t n = pread_some(fd, buf, kChunk, at);
      if (n < 0) return read_failure(source.path, core::sys_error(errno));
      if (n == 0) break;
      at += n;
      if (!take(buf, static_cast<std::size_t>(n))) return core::fail(Errc::invalid_data, kDecodeFailedText);
    }
  }
  // Reached only when every chunk was accepted, so the hash and size cover the whole source.
  out.hash = sha.hex();
  return out;
}

core::Result<Digest> hash_file(const std::string& path, const std::string& root) {
  // No sink: every chunk goes only to the hash, and a final link is followed.
  return read_source(Source{path, {}, true, root}, nullptr);
}

core::Error hash_mismatch(const std::string& what) {
  return core::fail(Errc::hash_mismatch, what.empty() ? "文件内容与校验值不符" : "文件内容与校验值不符（" + what + "）");
}

namespace {

// The one write path into Originals, for files and for bytes alike: each
// chunk to the SHA-256, the thumbnail decoder and the temporary copy.
FileOutcome ingest_source(const Source& source, const std::string& ext, const std::string& expect,
                          const core::PathBelow& originals_dir) {
  Thumbnailer thumbnailer;
  Spool spool(originals_dir);
  auto digest = read_source(source, [&](const unsigned char* data, std::size_t size) {
    // The thumbnailer sees each chunk before the spool, so a refused chunk is never written.
    if (!thumbnailer.feed(data, size)) return false;
    spool.write(data, size);
    return true;
  });
  if (!digest) return digest.error();
  Ingested out;
  out.hash = std::move(digest->hash);
  out.size = digest->size;
  // A mismatch returns before the thumbnail is finished, and the Spool's destructor removes the
  // copy; a failed decode below ends the same way.
  if (!expect.empty() && out.hash != expect) return hash_mismatch(source.path);
  Thumbnail thumb = thumbnailer.finish();
  if (!thumb.ok) return core::fail(Errc::invalid_data, thumb.error);
  out.width = thumb.width;
  out.height = thumb.height;
  out.format = std::move(thumb.format);
  out.thumb = std::move(thumb.jpeg);
  // Only now, with a thumbnail made, does the copy take its name.
  const std::string rel = out.hash.substr(0, 2) + "/" + out.hash + "." + valid_ext(ext);
  // A failed placement still returns the picture and its thumbnail; only `original` stays empty
  // and the reason goes to original_error.
  if (auto placed = spool.place(rel, out.size))
    out.original = rel;
  else
    out.original_error = core::prefixed("原图写入失败（" + rel + "）：", placed.error());
  return out;
}

}  // namespace

FileOutcome ingest_file(const Item& item, const core::PathBelow& originals_dir) {
  return ingest_source(Source{item.path, {}, item.follow_link, item.root}, item.ext, item.expect, originals_dir);
}

FileOutcome ingest_bytes(std::string_view bytes, const std::string& ext, const std::string& expect,
                         const core::PathBelow& originals_dir) {
  // Bytes have no path, so a hash mismatch names nothing.
  return ingest_source(Source{{}, bytes}, ext, expect, originals_dir);
}

FileOutcome ingest_pulled(const ChunkSource& pull, const std::string& ext, const std::string& expect,
                          const core::PathBelow& originals_dir) {
  Source source;
  source.pull = pull;
  return ingest_source(source, ext, expect, originals_dir);
}

core::Result<Thumbnail> thumbnail_of_file(const std::string& path, bool follow_link, int max_edge,
                                          const std::string& root) {
  // Once the decoder gives up (not a picture, too many pixels), nothing more
  // is read.
  Thumbnailer thumbnailer(max_edge);
  // No spool and no expected hash: the digest is only checked for success.
  auto read = read_source(Source{path, {}, follow_link, root},
                          [&](const unsigned char* data, std::size_t size) { return thumbnailer.feed(data, size); });
  if (!read) return read.error();
  Thumbnail thumb = thumbnailer.finish();
  if (!thumb.ok) return core::fail(Errc::invalid_data, thumb.error);
  return thumb;
}

int remove_stale_temps(const core::PathBelow& originals_dir, std::time_t before) {
  auto dir = core::open_below(originals_dir, O_RDONLY | O_DIRECTORY);
  // A missing or unopenable Originals folder counts as nothing removed.
  if (!dir) return 0;
  return remove_temps_in(dir->get(), false, before);
}

void ingest_batch(std::vector<Item> items, core::PathBelow originals_dir,
                  std::function<void(std::size_t, std::size_t)> progress,
                  std::function<void(std::vector<FileOutcome>)> done) {
  struct Batch {
    std::vector<Item> items;
    core::PathBelow dir;
    std::function<void(std::size_t, std::size_t)> progress;
    std::function<void(std::vector<FileOutcome>)> done;
    std::vector<std::optional<FileOutcome>> outcomes;
    std::atomic<std::size_t> finished{0};
  };
  // Shared by every job and callback, so the batch lives until the last outcome arrives.
  auto batch = std::make_shared<Batch>();
  batch->items = std::move(items);
  batch->dir = std::move(originals_dir);
  batch->progress = std::move(progress);
  batch->done = std::move(done);
  batch->outcomes.resize(batch->items.size());
  const std::size_t total = batch->items.size();
  if (total == 0) {
    // An empty batch still calls done, from the executor like a full one.
    core::executor().run([batch] { batch->done({}); });
    return;
  }
  // Each file's outcome, also the failure of a job that threw: the batch
  // always ends.
  auto finish_one = [batch, total](std::size_t i, FileOutcome outcome) {
    // Each job fills only its own slot; the acq_rel increment makes every slot filled before it
    // visible to whichever job reaches total.
    batch->outcomes[i].emplace(std::move(outcome));
    const std::size_t n = batch->finished.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (batch->progress) batch->progress(n, total);
    // Only the job that brings the count to total builds the result, so done runs once.
    if (n != total) return;
    std::vector<FileOutcome> outcomes;
    outcomes.reserve(total);
    for (auto& o : batch->outcomes) outcomes.push_back(std::move(*o));
    batch->done(std::move(outcomes));
  };
  for (std::size_t i = 0; i < total; ++i) {
    core::executor().run_then<Ingested>([batch, i] { return ingest_file(batch->items[i], batch->dir); },
                                        [i, finish_one](FileOutcome outcome) { finish_one(i, std::move(outcome)); });
  }
}

}  // namespace ingest
