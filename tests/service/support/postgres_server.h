// A private PostgreSQL cluster for tests: `initdb` into a temporary folder, the server
// listening on 127.0.0.1 on a free port and on a unix socket in that folder, stopped and
// the folder removed at the end. PostgreSQL refuses to run as root, so as root (CI) the
// cluster runs as `nobody`; otherwise as the user running the test.
//
// Starting a cluster takes a second or two, so a test program shares one
// (PostgresCluster::shared(), started on first use, stopped when the program exits) and
// each test takes a database of its own from it:
//
//   accessd::testing::PostgresDatabase database;       // CREATE DATABASE, a fresh name
//   auto store = accessd::open_postgres_store(database.url());
//   ...                                                 // dropped by the destructor
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace test_support {
class ChildProcess;
}

namespace accessd::testing {

class PostgresCluster {
 public:
  // Starts a cluster of its own; throws std::runtime_error (with the server's output) when
  // it cannot. The server is killed if the thread that started it ends first, so a test
  // that dies leaves no server behind.
  PostgresCluster();
  // A fast shutdown (every connection ended), then the folder removed.
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // The program's one cluster, started on first use (start it from the main thread).
  static PostgresCluster& shared();

  int port() const { return port_; }
  // The folder of the unix socket (`host=` for libpq).
  const std::filesystem::path& socket_folder() const { return folder_; }
  // The superuser every test connects as; no password (trust, loopback only).
  static constexpr const char* kUser = "postgres";

  // postgresql://postgres@127.0.0.1:PORT/DATABASE
  std::string url(const std::string& database) const;

  // Runs `sql` (one or more statements, no results wanted) in `database` as the superuser;
  // throws std::runtime_error with the server's message when it fails.
  void execute(const std::string& database, const std::string& sql) const;
  // The first column of the first row `sql` returns, as text ("" for none or NULL).
  std::string value(const std::string& database, const std::string& sql) const;

  // `base` with a prefix no other database of this cluster has had.
  std::string unique_database_name(const std::string& base) const;
  void create_database(const std::string& name) const;
  // Ends the database's connections first.
  void drop_database(const std::string& name) const;
  // Ends every connection to `database` as a lost network would: for tests of reconnecting.
  void end_connections(const std::string& database) const;

 private:
  std::filesystem::path folder_;  // the cluster's data in data/, the socket beside it
  int port_ = 0;
  mutable std::atomic<int> databases_named_{0};
  std::unique_ptr<test_support::ChildProcess> server_;
};

// A database of its own on a cluster (the shared one by default), named after the running
// test and unique in the program; dropped by the destructor.
class PostgresDatabase {
 public:
  PostgresDatabase();
  explicit PostgresDatabase(const PostgresCluster& cluster);
  ~PostgresDatabase();
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;

  const std::string& name() const { return name_; }
  std::string url() const { return cluster_.url(name_); }
  const PostgresCluster& cluster() const { return cluster_; }

 private:
  const PostgresCluster& cluster_;
  std::string name_;
};

}  // namespace accessd::testing
