// WebKit keeps the Blobs inside IndexedDB records in a table of its own
// database file, looked up per record read by the record's row without an
// index: every photo read scans the rows of every stored thumbnail, so
// reading a catalogue grows with the square of its size (about 100 s for
// 50,000 photos). An index on that column makes each lookup a seek.
#pragma once

#include <string>

namespace shell {

/**
 * Adds the row index to the blob table of every IndexedDB database file under
 * `website_data_dir` (WebKit's base data directory). Run before the web
 * context starts its storage process. Files without that table, and files
 * that cannot be opened or are busy, are left as they are. Returns how many
 * files have the index afterwards.
 */
int index_indexeddb_blob_records(const std::string& website_data_dir);

}  // namespace shell
