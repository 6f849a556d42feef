// The server as a whole: health and its document without a token, where it listens, HTTPS
// with a certificate made for the test, and a crowd of clients at once.
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "service/api/routes.h"
#include "tests/service/api/api_fixture.h"
#include "tests/support/loopback.h"

namespace accessd::testing {
namespace {

using ApiServing = ApiTest;

TEST_F(ApiServing, HealthAndDocumentNeedNoToken) {
  const Answer health = call("GET", "/api/v1/health", "");
  ASSERT_EQ(health.status, 200);
  EXPECT_EQ(health.body, (Json{{"status", "ok"}, {"version", "4.0.0"}}));
  const Answer document = call("GET", "/api/v1/openapi.json", "");
  ASSERT_EQ(document.status, 200);
  EXPECT_EQ(document.body["openapi"].get<std::string>().substr(0, 2), "3.");
}

TEST_F(ApiServing, DocumentDescribesEveryRouteWithItsRole) {
  const Json document = Json::parse(api::kOpenApiDocument);
  const char* role_names[] = {"public", "viewer", "operator", "admin", "session"};
  std::size_t operations = 0;
  for (const auto& [path, methods] : document.at("paths").items()) operations += methods.size();
  for (const api::Route& route : api::route_table()) {
    std::string method(api::method_name(route.method));
    std::ranges::transform(method, method.begin(), [](char c) { return c + ('a' - 'A'); });
    const std::string path(route.path);
    SCOPED_TRACE(method + " " + path);
    ASSERT_TRUE(document["paths"].contains(path));
    ASSERT_TRUE(document["paths"][path].contains(method));
    const Json& operation = document["paths"][path][method];
    EXPECT_EQ(operation["x-role"], role_names[static_cast<int>(route.access)]);
    EXPECT_TRUE(operation["responses"].is_object());
  }
  EXPECT_EQ(operations, api::route_table().size());  // and nothing it does not serve
  // Every reference points at a schema that exists.
  const std::string text(api::kOpenApiDocument);
  const std::string prefix = "#/components/schemas/";
  for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const auto end = text.find('"', at);
    const std::string name = text.substr(at + prefix.size(), end - at - prefix.size());
    EXPECT_TRUE(document["components"]["schemas"].contains(name)) << name;
  }
}

TEST_F(ApiServing, BusyAddressIsNamedInTheError) {
  test_support::Listener taken;
  ApiOptions options;
  options.port = taken.port();
  ApiServer second(*store, site, bus, options);
  try {
    second.start();
    FAIL() << "started on a port in use";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("127.0.0.1:" + std::to_string(taken.port())),
              std::string::npos)
        << error.what();
  }
}

TEST_F(ApiServing, HalfAnHttpsSetupIsRefused) {
  ApiOptions options;
  options.port = 0;
  options.certificate = "/nonexistent/cert.pem";
  ApiServer half(*store, site, bus, options);
  EXPECT_THROW(half.start(), std::runtime_error);
  options.key = "/nonexistent/key.pem";
  ApiServer unreadable(*store, site, bus, options);
  EXPECT_THROW(unreadable.start(), std::runtime_error);
}

TEST_F(ApiServing, ServesHttpsWithACertificateAndKey) {
  const auto [certificate, key] = make_certificate();
  ApiOptions options;
  options.certificate = certificate;
  options.key = key;
  start_with(options);

  httplib::SSLClient https("127.0.0.1", server->port());
  https.set_ca_cert_path(certificate.c_str());
  https.enable_server_certificate_verification(true);
  const Answer answer =
      answer_of(https.Get("/api/v1/devices", {{"Authorization", "Bearer " + viewer}}));
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.body["items"].is_array());
  // Plain HTTP gets nothing from it.
  httplib::Client plain("127.0.0.1", server->port());
  plain.set_read_timeout(5, 0);
  const auto refused = plain.Get("/api/v1/health");
  EXPECT_TRUE(!refused || refused->status != 200);
}

// Sanitizers keep shadow memory for every thread's stack, which dwarfs what is measured.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

long resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// 200 clients at once for a few seconds, reading and writing: every answer is one the API
// documents, and none is missing. (bench/ runs the long version.)
TEST_F(ApiServing, CrowdGetsAnswersOrRefusalsNeverSilence) {
  const SmallSite made = small_site();
  constexpr int kClients = 200;
  constexpr auto kRun = std::chrono::seconds(3);
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::map<int, int> statuses;  // status (0: no answer) -> how many
  std::vector<std::thread> clients;
  const long memory_before = resident_kib();
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      httplib::Client http("127.0.0.1", server->port());
      http.set_connection_timeout(30, 0);
      http.set_read_timeout(30, 0);
      const httplib::Headers headers = {{"Authorization", "Bearer " + (i % 2 ? admin : viewer)}};
      std::map<int, int> mine;
      for (int n = 0; !stop; ++n) {
        const auto request = [&]() -> httplib::Result {
          switch ((i + n) % 4) {
            case 0:
              return http.Get("/api/v1/users?limit=20", headers);
            case 1:
              return http.Get("/api/v1/doors/" + std::to_string(made.door.id), headers);
            case 2:
              return http.Post("/api/v1/users", headers,
                               Json{{"name", "crowd " + std::to_string(i)}}.dump(),
                               "application/json");
            default:
              return http.Get("/api/v1/events?limit=5", headers);
          }
        };
        const httplib::Result result = request();
        ++mine[result ? result->status : 0];
      }
      std::lock_guard hold(lock);
      for (const auto& [status, count] : mine) statuses[status] += count;
    });
  }
  std::this_thread::sleep_for(kRun);
  stop = true;
  for (std::thread& client : clients) client.join();

  const std::set<int> documented = {200, 201, 403, 429};
  int answered = 0;
  for (const auto& [status, count] : statuses) {
    EXPECT_TRUE(documented.contains(status)) << "status " << status << " x" << count;
    if (status != 0) answered += count;
  }
  EXPECT_GT(statuses[200], 0);
  EXPECT_GT(answered, kClients);
  // The heap does not grow with the crowd's requests; the clients' own threads are the most
  // of what it takes.
  if (!kSanitized) {
    EXPECT_LT(resident_kib() - memory_before, 128 * 1024);
  }
  // Still serving after the crowd has gone.
  EXPECT_EQ(get("/api/v1/health").status, 200);
}

}  // namespace
}  // namespace accessd::testing
