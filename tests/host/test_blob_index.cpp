/*
 * Checks that index_indexeddb_blob_records adds BlobRecordsRowIndex to WebKit IndexedDB databases
 * under a data root and reports how many it handled. Each test builds SQLite files in its own
 * temporary folder. It then reads SQLite's plan for the per-record blob lookup to see whether the
 * index is used.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/shell/blob_index.h"

namespace fs = std::filesystem;

namespace {

class BlobIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/moravel-blob-index-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path database(const std::string& origin, const char* schema) {
    // The layout is databases/indexeddb/v1/<origin>/<folder>/IndexedDB.sqlite3; the last folder
    // name is arbitrary.
    const fs::path dir = root_ / "databases" / "indexeddb" / "v1" / origin / "ABCDEF";
    return database_in(dir, schema);
  }

  fs::path database_in(const fs::path& dir, const char* schema) {
    fs::create_directories(dir);
    const fs::path file = dir / "IndexedDB.sqlite3";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    return file;
  }

  // The plan SQLite picks for the lookup WebKit runs per record read.
  static std::string lookup_plan(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::string plan;
    // Column 3 of EXPLAIN QUERY PLAN is the detail text. A database without a BlobRecords table
    // fails to prepare, which leaves the plan empty.
    if (sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN SELECT blobURL FROM BlobRecords WHERE objectStoreRow = 7", -1,
                           &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return plan;
  }

  fs::path root_;
};

constexpr const char* kWebKitTables =
    "CREATE TABLE Records (objectStoreID INTEGER NOT NULL, key TEXT NOT NULL, value NOT NULL, recordID INTEGER "
    "PRIMARY KEY);"
    "CREATE TABLE BlobRecords (objectStoreRow INTEGER NOT NULL ON CONFLICT FAIL, blobURL TEXT NOT NULL ON CONFLICT "
    "FAIL);"
    "INSERT INTO BlobRecords VALUES (7, 'blob:one');";

TEST_F(BlobIndexTest, IndexesTheBlobTableAndLeavesOtherFilesAlone) {
  const fs::path page = database("moravel_localhost_0", kWebKitTables);
  const fs::path other = database("other_origin_0", "CREATE TABLE Unrelated (x INTEGER);");
  fs::create_directories(root_ / "databases" / "indexeddb" / "v1" / "broken");
  std::ofstream(root_ / "databases" / "indexeddb" / "v1" / "broken" / "IndexedDB.sqlite3") << "not a database";
  // Before indexing the lookup must scan the table, or the later check would prove nothing.
  ASSERT_NE(lookup_plan(page).find("SCAN"), std::string::npos);

  // Only the page database counts: the one without BlobRecords and the file that is not SQLite are
  // skipped without failing the call. The repeat call still reports 1, so a database already
  // indexed is counted again.
  EXPECT_EQ(shell::index_indexeddb_blob_records(root_.string()), 1);
  EXPECT_NE(lookup_plan(page).find("USING INDEX BlobRecordsRowIndex"), std::string::npos) << lookup_plan(page);
  EXPECT_EQ(lookup_plan(other), "");
  // A second start finds the index in place.
  EXPECT_EQ(shell::index_indexeddb_blob_records(root_.string()), 1);
}

TEST_F(BlobIndexTest, FindsDatabasesBelowATopOriginFolderToo) {
  const fs::path v1 = root_ / "databases" / "indexeddb" / "v1";
  const fs::path nested = database_in(v1 / "top_origin" / "moravel_localhost_0" / "ABCDEF", kWebKitTables);
  const fs::path flat = database("moravel_localhost_0", kWebKitTables);
  // the Blob files beside a database
  for (int i = 0; i < 3; ++i) std::ofstream(flat.parent_path() / (std::to_string(i) + ".blob")) << "x";
  // Both the flat and the nested database are counted; the .blob files beside one add nothing.
  EXPECT_EQ(shell::index_indexeddb_blob_records(root_.string()), 2);
  EXPECT_NE(lookup_plan(nested).find("USING INDEX BlobRecordsRowIndex"), std::string::npos);
}

TEST_F(BlobIndexTest, WithoutDatabasesDoesNothing) {
  EXPECT_EQ(shell::index_indexeddb_blob_records(root_.string()), 0);
  EXPECT_EQ(shell::index_indexeddb_blob_records((root_ / "missing").string()), 0);
  // A root without databases is not created as a side effect.
  EXPECT_FALSE(fs::exists(root_ / "databases"));
}

}  // namespace
