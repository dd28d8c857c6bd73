// The storage layer's view of the SQLite wrapper (support/sqlite.h): the
// connection and statement types, and the flags of a store connection.
#ifndef QUV_MLS_STORAGE_SQLITE_CONNECTION_H_
#define QUV_MLS_STORAGE_SQLITE_CONNECTION_H_

#include <sqlite3.h>

#include "support/sqlite.h"

namespace mls::storage {

using Connection = quv::sqlite::Connection;
using Statement = quv::sqlite::Statement;
using quv::sqlite::kBusyTimeoutMs;
using quv::sqlite::kStatementCacheSize;

// Open flags of a store connection: read-write, create, URI names, no
// per-connection mutex, extended result codes.
inline constexpr int kStoreOpenFlags = quv::sqlite::kDefaultOpenFlags;

}  // namespace mls::storage

#endif  // QUV_MLS_STORAGE_SQLITE_CONNECTION_H_
