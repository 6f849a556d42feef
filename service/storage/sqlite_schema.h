// The database's schema as numbered migrations, applied in order when the store opens.
// The file's `PRAGMA user_version` is the last migration applied to it.
#pragma once

#include "service/storage/sqlite_connection.h"

namespace accessd::sqlite {

// The schema version this program writes: the last migration's.
int latest_schema_version();

// Applies every migration the file lacks, each in a transaction of its own, so that a
// crash leaves the file at one version or the next, never between. Throws Failure when
// the file's version is newer than this program knows (written by a newer program).
void migrate(Connection& connection);

}  // namespace accessd::sqlite
