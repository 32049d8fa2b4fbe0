#include "host/shell/blob_index.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

namespace shell {

namespace {

constexpr const char* kDatabaseFileName = "IndexedDB.sqlite3";

bool has_blob_table(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'BlobRecords'", -1, &stmt,
                         nullptr) != SQLITE_OK)
    return false;
  const bool found = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return found;
}

bool index_one(const std::string& path) {
  sqlite3* db = nullptr;
  // Never creates a file: only databases WebKit made are touched.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 500);
  bool ok = false;
  if (has_blob_table(db)) {
    ok = sqlite3_exec(db, "CREATE INDEX IF NOT EXISTS BlobRecordsRowIndex ON BlobRecords (objectStoreRow)", nullptr,
                      nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(db);
  return ok;
}

}  // namespace

namespace {

// WebKit keeps each database in a folder of its own beside its Blob files
// (one per stored Blob: tens of thousands in a large catalogue), a few
// levels below the root ("v1/<origin>/<database>/"). The walk checks each
// folder for the database file and lists only folders without one, so a
// database folder's Blob files are never listed.
constexpr int kMaxDepth = 4;

void index_below(const std::filesystem::path& dir, int depth, int& indexed) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path file = dir / kDatabaseFileName;
  if (fs::is_regular_file(file, ec)) {
    if (index_one(file.string())) ++indexed;
    return;
  }
  if (depth >= kMaxDepth) return;
  for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    // Links are not followed: WebKit makes none here.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) index_below(it->path(), depth + 1, indexed);
  }
}

}  // namespace

int index_indexeddb_blob_records(const std::string& website_data_dir) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(website_data_dir) / "databases" / "indexeddb";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return 0;
  int indexed = 0;
  index_below(root, 0, indexed);
  return indexed;
}

}  // namespace shell
