// The test cluster itself: reachable on its loopback port and its socket, a database per
// test that is gone afterwards, and a server that is stopped with its folder removed.
#include "tests/service/support/postgres_server.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace accessd::testing {
namespace {

// Each call opens a new connection, which the unique_ptr closes with PQfinish even when connecting
// fails.
bool connects(const std::string& url) {
  const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(url.c_str()),
                                                                &PQfinish);
  return PQstatus(connection.get()) == CONNECTION_OK;
}

TEST(PostgresServer, ADatabaseOfItsOwnIsReachedByUrlAndDroppedAfterwards) {
  std::string url;
  std::string name;
  {
    const PostgresDatabase database;
    url = database.url();
    name = database.name();
    EXPECT_TRUE(connects(url)) << url;
    database.cluster().execute(name, "CREATE TABLE t (x integer); INSERT INTO t VALUES (7)");
    EXPECT_EQ(database.cluster().value(name, "SELECT x FROM t"), "7");
    // A second database made in the same test gets a different counter prefix, so its name
    // differs.
    const PostgresDatabase other;
    EXPECT_NE(other.name(), name);
  }
  // After the destructor drops the database, both its URL and execute on its name fail.
  EXPECT_FALSE(connects(url));
  EXPECT_THROW(PostgresCluster::shared().execute(name, "SELECT 1"), std::runtime_error);
}

TEST(PostgresServer, AFailedStatementSaysWhy) {
  const PostgresDatabase database;
  try {
    database.cluster().execute(database.name(), "SELECT * FROM missing");
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    // The server's message, which names the missing relation, is carried in what().
    EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
  }
}

TEST(PostgresServer, AClusterOfItsOwnStopsAndLeavesNothing) {
  std::filesystem::path folder;
  std::string url;
  {
    const PostgresCluster cluster;
    folder = cluster.socket_folder();
    url = cluster.url("postgres");
    EXPECT_TRUE(connects(url));
    // data/ exists whether the cluster was copied from the cache or made by initdb.
    EXPECT_TRUE(std::filesystem::exists(folder / "data"));
  }
  // The destructor removed the whole folder, including data/ and the socket.
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(connects(url));
}

TEST(PostgresServer, EndedConnectionsAreSeenByTheirOwners) {
  const PostgresDatabase database;
  const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(database.url().c_str()),
                                                                &PQfinish);
  ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK);
  // The test's own connection is ended from another session, as a lost server would end it.
  database.cluster().end_connections(database.name());
  PGresult* result = PQexec(connection.get(), "SELECT 1");
  // The next query fails, and libpq then reports the connection as CONNECTION_BAD.
  EXPECT_NE(PQresultStatus(result), PGRES_TUPLES_OK);
  PQclear(result);
  EXPECT_EQ(PQstatus(connection.get()), CONNECTION_BAD);
}

}  // namespace
}  // namespace accessd::testing
