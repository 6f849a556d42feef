// The database's schema on PostgreSQL: the same numbered migrations as on SQLite, in
// PostgreSQL's dialect. The table schema_migrations lists those applied.
#pragma once

#include "service/storage/postgres_connection.h"

namespace accessd::postgres {

// The schema version this program writes: the last migration's.
int latest_schema_version();

// Applies every migration the database lacks, each in a transaction of its own. Several
// programs opening one database at once take turns (an advisory lock), so each migration
// runs once. Throws Failure when the database's version is newer than this program knows.
void migrate(Connection& connection);

}  // namespace accessd::postgres
