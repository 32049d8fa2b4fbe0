// Taking photo files into a library: each file is read once, in chunks, and
// each chunk goes to the SHA-256, to the thumbnail decoder and to a temporary
// copy in the library's Originals folder. Once the hash is known and the
// thumbnail is made, the copy is flushed and renamed to
// "Originals/<2 hex>/<sha256>.<ext>", unless a file of that size is already
// there; a file that is no picture leaves nothing behind.
// Neutral code (POSIX, OpenSSL, GdkPixbuf): no window, any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "host/core/beneath.h"
#include "host/core/ingest/thumbnail.h"
#include "host/core/result.h"

namespace ingest {

struct Digest {
  std::string hash;  // lower-case hex SHA-256
  std::uint64_t size = 0;
};

// A file taken in. A file that cannot be read or is no picture is an error
// instead (Chinese text, with its code).
struct Ingested {
  std::string hash;
  std::uint64_t size = 0;
  int width = 0;  // the picture as shown (orientation applied)
  int height = 0;
  std::string format;  // the decoder's name: "jpeg", "png", "gif", "bmp", "webp"
  std::string thumb;   // JPEG bytes, 400 px long edge at most
  // "<2 hex>/<sha256>.<ext>" once the copy is in place (written now or
  // already there), else "" and the reason in original_error.
  std::string original;
  std::optional<core::Error> original_error;
};
using FileOutcome = core::Result<Ingested>;

struct Item {
  std::string path;
  std::string ext;  // extension of the stored copy; not [a-z0-9]{1,8} means "jpg"
  // The SHA-256 the bytes must have ("" takes any). When they differ,
  // nothing is stored and the outcome is a hash_mismatch error.
  std::string expect = {};
  // False: a link as the file's last path part is refused, never followed.
  bool follow_link = true;
  // The granted folder the path was checked in: the file is then opened
  // beneath it by descriptor ("" opens the path as it is named).
  std::string root = {};
};

// The next chunk of bytes that arrive as they are read elsewhere (a
// request's body): "" at the end, or why no more can be had. A chunk stays
// valid until the next call.
using ChunkSource = std::function<core::Result<std::string_view>()>;

// Where bytes come from: a file by its path, or bytes in memory (a picture
// pasted or sent by the page) when `path` is empty, or `pull` when given.
struct Source {
  std::string path;
  std::string_view bytes = {};
  bool follow_link = true;
  std::string root = {};  // as Item::root
  // A file opened already (open_file): read from its start, without
  // resolving `path` again; `path` then only names it in messages.
  int fd = -1;
  ChunkSource pull = {};
};

// The source's file opened for reading, beneath its root when it has one:
// a regular file, opened without blocking.
core::Result<core::Fd> open_file(const Source& source);

// Every chunk of a source, in order; false stops the reading.
using ChunkSink = std::function<bool(const unsigned char* data, std::size_t size)>;

// Reads the source once, in chunks, each to `sink` (when given) and to the
// SHA-256. A file is opened without blocking and must be a regular file.
// When the sink stops, the source fails with kDecodeFailedText (the
// decoder gave up: not a picture, or too many pixels).
core::Result<Digest> read_source(const Source& source, const ChunkSink& sink);

// Reads the file once and answers its SHA-256 and size.
// With `root`, the file is opened beneath that granted folder.
core::Result<Digest> hash_file(const std::string& path, const std::string& root = {});

// One file into the library whose Originals folder is `originals_dir`
// (created when missing). The folder, its shard folders and the temporary
// copy are made and named relative to descriptors opened beneath the
// granted folder, never by a path opened again.
FileOutcome ingest_file(const Item& item, const core::PathBelow& originals_dir);
// The same for bytes in memory, stored with extension `ext` when their
// SHA-256 is `expect` ("" takes any).
FileOutcome ingest_bytes(std::string_view bytes, const std::string& ext, const std::string& expect,
                         const core::PathBelow& originals_dir);

// The error of bytes whose SHA-256 is not the one expected; `what` names
// them ("" for bytes in memory).
core::Error hash_mismatch(const std::string& what);

// Removes temporary copies that an interrupted write left in Originals and
// its shard folders, when they were last changed before `before`. Answers
// how many went.
int remove_stale_temps(const core::PathBelow& originals_dir, std::time_t before);

// When this process started: temporary files older than that are leftovers.
std::time_t process_start_time();

// The worker count: one per core, at most 8.
unsigned worker_count();

// Runs `ingest_file` for every item on the shared worker pool. `progress`
// runs after each file with the number finished; `done` runs once with the
// outcomes in the order of the items. Both run on a worker thread.
void ingest_batch(std::vector<Item> items, core::PathBelow originals_dir,
                  std::function<void(std::size_t done, std::size_t total)> progress,
                  std::function<void(std::vector<FileOutcome>)> done);

// The thumbnail of the file at `path`, `max_edge` pixels on its long side at most, streamed through a Thumbnailer in
// chunks (never read whole); reading stops as soon as the decoder gives up.
// With follow_link false a link is refused, not followed.
// The same for bytes pulled a chunk at a time (Source::pull): none of them
// is held past the chunk being taken.
FileOutcome ingest_pulled(const ChunkSource& pull, const std::string& ext, const std::string& expect,
                          const core::PathBelow& originals_dir);

core::Result<Thumbnail> thumbnail_of_file(const std::string& path, bool follow_link, int max_edge = kThumbMaxEdge,
                                          const std::string& root = {});


}  // namespace ingest
