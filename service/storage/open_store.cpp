#include <string_view>

#include "service/storage/postgres_store.h"
#include "service/storage/sqlite_store.h"
#include "service/storage/store.h"

namespace accessd {
namespace {

constexpr std::string_view kSqlite = "sqlite";
constexpr std::string_view kPostgresSchemes[] = {"postgresql://", "postgres://"};

bool is_postgres_url(std::string_view database) {
  for (const std::string_view scheme : kPostgresSchemes) {
    if (database.starts_with(scheme)) return true;
  }
  return false;
}

}  // namespace

// Any setting that is not a PostgreSQL URL is described as SQLite, even one that open_store would
// refuse.
std::string describe_database(const std::string& database, const std::filesystem::path& data_dir) {
  if (is_postgres_url(database)) return describe_postgres_url(database);
  return "SQLite " + (data_dir / kSqliteFileName).string();
}

bool is_database_setting(const std::string& database) {
  return database.empty() || database == kSqlite || is_postgres_url(database);
}

bool is_shared_database(const std::string& database) { return is_postgres_url(database); }

std::unique_ptr<Store> open_store(const std::string& database,
                                  const std::filesystem::path& data_dir) {
  if (database.empty() || database == kSqlite) return open_sqlite_store(data_dir);
  if (is_postgres_url(database)) return open_postgres_store(database);
  // The setting itself is not repeated: a mistyped URL may hold a password.
  throw StoreError(StoreError::Kind::kInvalid,
                   "the database is \"sqlite\" or a postgresql:// URL, and this is neither");
}

}  // namespace accessd
