/*
 * Runs a PostgreSQL server as a child process for tests and talks to it through libpq. The
 * constructor makes a temporary folder and fills its data/ subfolder, either by copying a cached
 * initdb result or by running initdb and offering the result to the cache. It then starts postgres
 * on a loopback port it has just found free, and tries again with a new port when the server does
 * not report that it is ready. Every server command goes through setpriv, with the argument line
 * built by command(). value() opens a new connection over the unix socket for each call, and
 * execute, create_database, drop_database and end_connections are all built on it.
 * PostgresDatabase takes a counter-prefixed name from its cluster, creates that database when
 * constructed and drops it when destroyed.
 */
#include "tests/service/support/postgres_server.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "tests/support/child_process.h"

namespace accessd::testing {
namespace {

using namespace std::chrono_literals;

// The trailing slash is needed because command() appends the program name directly to this folder.
constexpr const char* kBinaries = "/usr/lib/postgresql/15/bin/";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
// Who runs the cluster when the test runs as root.
constexpr const char* kClusterUser = "nobody";
constexpr const char* kClusterGroup = "nogroup";

// Where a new cluster, as initdb leaves it, is kept for the next (a compile definition).
constexpr const char* kClusterCache = ACCESSD_TEST_CLUSTER_CACHE;

constexpr auto kInitdbLimit = 60s;
constexpr auto kStartLimit = 30s;
constexpr auto kStopLimit = 30s;
// A free port is found by binding port 0 and letting it go; another program may take it
// before the server binds it, so starting is tried a few times.
constexpr int kStartTries = 5;
// PostgreSQL's limit on a name is 63 bytes.
constexpr std::size_t kNameTestPart = 40;

// setpriv before every command: the server dies with the thread that started it, and as
// root the command runs as the cluster's user.
std::vector<std::string> command(const std::string& program, std::vector<std::string> arguments) {
  // --pdeathsig KILL comes first, so it applies whether or not the user is switched; setpriv's own
  // options must all come before the program path.
  std::vector<std::string> line = {"--pdeathsig", "KILL"};
  // As root the command switches to the user and group that make_folder and give_to_cluster_user
  // handed the folder to. For example, command("initdb", {"-D", d}) as a non-root user gives
  // {"--pdeathsig", "KILL", "/usr/lib/postgresql/15/bin/initdb", "-D", d}.
  if (::geteuid() == 0) {
    line.insert(line.end(), {std::string("--reuid=") + kClusterUser,
                             std::string("--regid=") + kClusterGroup, "--clear-groups"});
  }
  line.push_back(kBinaries + program);
  line.insert(line.end(), arguments.begin(), arguments.end());
  return line;
}

int free_loopback_port() {
  // SOCK_CLOEXEC keeps this short-lived socket out of any child process started while it is open.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is left at 0, so bind picks a free ephemeral port, and getsockname reads back which
  // one it chose.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  // The socket is already closed before this check, so the port is free again for postgres to
  // bind; the same gap is why kStartTries exists.
  if (!bound) throw std::runtime_error("no free loopback port");
  return ntohs(address.sin_port);
}

std::filesystem::path make_folder() {
  // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a writable
  // std::string.
  std::string pattern = (std::filesystem::temp_directory_path() / "accessd_pg_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // As root, the folder goes to the cluster user, because the server, running as that user, writes
  // data/ and its socket here.
  if (::geteuid() == 0) {
    const passwd* user = ::getpwnam(kClusterUser);
    const group* group = ::getgrnam(kClusterGroup);
    if (user == nullptr || group == nullptr ||
        ::chown(pattern.c_str(), user->pw_uid, group->gr_gid) != 0) {
      // The folder is removed here because make_folder runs in the member initializer, before the
      // constructor's try block that would otherwise clean it up.
      std::filesystem::remove_all(pattern);
      throw std::runtime_error(std::string("cannot give the cluster's folder to ") + kClusterUser);
    }
  }
  return pattern;
}

// Gives `path` and everything in it to the cluster's user (when running as root).
void give_to_cluster_user(const std::filesystem::path& path) {
  // Without root no ownership changes, because the files already belong to the user who runs the
  // server.
  if (::geteuid() != 0) return;
  const passwd* user = ::getpwnam(kClusterUser);
  const group* group = ::getgrnam(kClusterGroup);
  if (user == nullptr || group == nullptr) throw std::runtime_error("no user for the cluster");
  auto give = [&](const std::filesystem::path& one) {
    // lchown changes a symbolic link itself, not the file it points to.
    if (::lchown(one.c_str(), user->pw_uid, group->gr_gid) != 0) {
      throw std::runtime_error("cannot give " + one.string() + " to " + kClusterUser);
    }
  };
  give(path);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) give(entry.path());
}

// initdb is most of a cluster's start-up: its result is kept in the build tree
// (kClusterCache) by the first test program that makes one, and copied by the others.
bool copy_cached_cluster(const std::filesystem::path& data) {
  std::error_code error;
  const std::filesystem::path cache = kClusterCache;
  // PG_VERSION marks a complete cluster; cache_cluster publishes only by rename, so a partly
  // written cache never sits under this name.
  if (!std::filesystem::exists(cache / "PG_VERSION", error)) return false;
  // Errors are collected in `error` instead of being thrown, so a failed copy simply falls back to
  // initdb.
  std::filesystem::copy(cache, data, std::filesystem::copy_options::recursive, error);
  if (error) {
    // A half-copied data folder is removed, so the caller's initdb starts with no data folder at
    // all.
    std::filesystem::remove_all(data, error);
    return false;
  }
  // The copied files belong to the process's user, so they are handed to the cluster user; unlike
  // the copy, this step can throw.
  give_to_cluster_user(data);
  return true;
}

// Published whole or not at all: a copy beside the cache renamed into its place; a
// program that loses the race to another drops its copy.
void cache_cluster(const std::filesystem::path& data) {
  std::error_code error;
  const std::filesystem::path cache = kClusterCache;
  // The pid makes each program's staging folder its own; a cache at ".../cluster" is staged at
  // ".../cluster.new4242" by pid 4242.
  const auto staging = cache.string() + ".new" + std::to_string(::getpid());
  std::filesystem::create_directories(cache.parent_path(), error);
  std::filesystem::copy(data, staging, std::filesystem::copy_options::recursive, error);
  // Renaming onto an existing non-empty folder fails, so the program that loses the race gets an
  // error here and discards its staging copy.
  if (!error) std::filesystem::rename(staging, cache, error);
  // Failures are not reported: a missing cache only costs the next program another run of initdb.
  if (error) std::filesystem::remove_all(staging, error);
}

// Calls PQfinish on every way out of value(), including a failed connect and the throws.
struct Connection {
  PGconn* handle;
  ~Connection() { PQfinish(handle); }
};

// Keeps at most kNameTestPart characters, with letters and digits lowercased and every other
// character turned into '_'. Suite "PostgresServer" with test "AFailedStatementSaysWhy" gives
// "postgresserver_afailedstatementsayswhy", which is 38 characters.
std::string test_part_of_name() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test, for example at static initialization, the name part is "program".
  std::string name =
      test == nullptr ? "program" : std::string(test->test_suite_name()) + "_" + test->name();
  std::string clean;
  for (const char c : name) {
    // With the "t<n>_" prefix this leaves 21 bytes for the counter under the 63-byte limit, which
    // is more than any int needs.
    if (clean.size() == kNameTestPart) break;
    // The name ends up using only [a-z0-9_], so it can be placed unescaped inside the quoted
    // identifiers and the URL. The cast to unsigned char keeps isalnum defined for bytes above
    // 127.
    clean += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  }
  return clean;
}

}  // namespace

// folder_ exists from here on, and the catch block below removes it on any failure.
PostgresCluster::PostgresCluster() : folder_(make_folder()) {
  try {
    const std::string data = (folder_ / "data").string();
    if (!copy_cached_cluster(data)) {
      // trust authentication lets kUser connect without a password, and --no-sync skips flushing
      // files that are thrown away afterwards.
      test_support::ChildProcess initdb(
          kSetpriv, command("initdb", {"-D", data, "-U", kUser, "-A", "trust", "-E", "UTF8",
                                       "--locale=C", "--no-sync", "--no-instructions"}));
      if (initdb.wait_exit(kInitdbLimit) != 0) {
        throw std::runtime_error("initdb failed:\n" + initdb.output());
      }
      // The cache is filled from the new cluster before the server first runs on it.
      cache_cluster(data);
    }
    std::string failures;
    // The loop stops as soon as server_ is set. Each try takes a new port, because the port found
    // earlier may have been taken before postgres bound it.
    for (int attempt = 0; attempt < kStartTries && !server_; ++attempt) {
      // port_ is assigned before the server starts, so url() and value() use the port passed to
      // the server.
      port_ = free_loopback_port();
      // A test cluster: durability off (its data is thrown away), loopback only.
      auto server = std::make_unique<test_support::ChildProcess>(
          kSetpriv,
          command("postgres", {"-D", data, "-k", folder_.string(), "-h", "127.0.0.1", "-p",
                               std::to_string(port_), "-c", "fsync=off", "-c",
                               "synchronous_commit=off", "-c", "full_page_writes=off", "-c",
                               "max_connections=300", "-c", "shared_buffers=16MB"}));
      if (server->wait_for_line("ready to accept connections", kStartLimit)) {
        server_ = std::move(server);
      } else {
        // The output of every failed try is kept, so the final error shows all of them.
        failures += server->output() + "\n";
      }
    }
    if (!server_) throw std::runtime_error("postgres did not start:\n" + failures);
  } catch (...) {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    // The same exception is rethrown, so the caller sees the output from initdb or postgres.
    throw;
  }
}

PostgresCluster::~PostgresCluster() {
  server_->signal(SIGINT);  // fast shutdown: sessions ended, no waiting for clients
  // The exit status is not checked; the rest of this destructor only releases resources and
  // ignores errors.
  server_->wait_exit(kStopLimit);
  server_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

PostgresCluster& PostgresCluster::shared() {
  // A function-local static is initialized on the first call, that initialization is thread-safe,
  // and the destructor runs at program exit.
  static PostgresCluster cluster;
  return cluster;
}

std::string PostgresCluster::url(const std::string& database) const {
  return std::string("postgresql://") + kUser + "@127.0.0.1:" + std::to_string(port_) + "/" +
         database;
}

void PostgresCluster::execute(const std::string& database, const std::string& sql) const {
  // The returned value is discarded; any failure still arrives as value()'s exception.
  value(database, sql);
}

std::string PostgresCluster::value(const std::string& database, const std::string& sql) const {
  const std::string port = std::to_string(port_);
  const std::string host = folder_.string();
  // The parallel key and value arrays end in nullptr. A host that is a folder path makes libpq use
  // the unix socket there, and expand_dbname 0 takes dbname literally.
  const char* keys[] = {"host", "port", "user", "dbname", nullptr};
  const char* values[] = {host.c_str(), port.c_str(), kUser, database.c_str(), nullptr};
  const Connection connection{PQconnectdbParams(keys, values, 0)};
  if (PQstatus(connection.handle) != CONNECTION_OK) {
    throw std::runtime_error("cannot connect to " + database + ": " +
                             PQerrorMessage(connection.handle));
  }
  // PQexec runs every statement in the string and returns the result of the last one, so `first`
  // comes from the last statement.
  PGresult* result = PQexec(connection.handle, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  std::string first;
  // An empty result or one with no columns leaves "". For SQL NULL, PQgetvalue returns an empty
  // string, so NULL also reads as "".
  if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0) {
    first = PQgetvalue(result, 0, 0);
  }
  // The result is freed before any throw; the error text is read from the connection, which is
  // still open.
  PQclear(result);
  // Every other status throws, including PQexec's null result, which reports PGRES_FATAL_ERROR.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(sql + ": " + PQerrorMessage(connection.handle));
  }
  return first;
}

std::string PostgresCluster::unique_database_name(const std::string& base) const {
  // The atomic pre-increment makes the first name "t1_<base>", and no two threads ever get the
  // same number.
  return "t" + std::to_string(++databases_named_) + "_" + base;
}

void PostgresCluster::create_database(const std::string& name) const {
  // The new database is copied from template0, not from the default template.
  execute("postgres", "CREATE DATABASE \"" + name + "\" TEMPLATE template0");
}

void PostgresCluster::drop_database(const std::string& name) const {
  // IF EXISTS makes dropping a missing database succeed, and WITH (FORCE) ends its connections
  // before the drop.
  execute("postgres", "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
}

void PostgresCluster::end_connections(const std::string& database) const {
  // This session is excluded by its pid, and the query runs from the "postgres" database.
  execute("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                          database + "' AND pid <> pg_backend_pid()");
}

// The first PostgresDatabase built this way starts the shared cluster.
PostgresDatabase::PostgresDatabase() : PostgresDatabase(PostgresCluster::shared()) {}

PostgresDatabase::PostgresDatabase(const PostgresCluster& cluster) : cluster_(cluster) {
  // The name part comes from the test that is running, so it is only meaningful when the object is
  // built inside a test.
  name_ = cluster_.unique_database_name(test_part_of_name());
  cluster_.create_database(name_);
}

PostgresDatabase::~PostgresDatabase() {
  try {
    // A failed drop is recorded as a test failure instead of escaping a destructor, which would
    // end the program.
    cluster_.drop_database(name_);
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
}

}  // namespace accessd::testing
