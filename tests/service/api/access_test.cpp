// Who may call what, walked over the route table itself: a route added to the table without
// the right access, or a check skipped by a handler, fails here.
#include <string>

#include "service/api/routes.h"
#include "tests/service/api/api_fixture.h"

namespace accessd::testing {
namespace {

using api::Access;
using api::Method;

// The status only: GETs stop once the headers are in, so the live stream's endless body is
// never waited for.
int status_of(httplib::Client& http, Method method, const std::string& path,
              const std::string& authorization) {
  httplib::Headers headers;
  if (!authorization.empty()) headers.emplace("Authorization", authorization);
  switch (method) {
    case Method::kGet: {
      int status = 0;
      (void)http.Get(
          path, headers,
          [&](const httplib::Response& response) {
            status = response.status;
            return false;
          },
          [](const char*, std::size_t) { return true; });
      return status;
    }
    case Method::kPost:
      return answer_of(http.Post(path, headers, "{}", "application/json")).status;
    case Method::kPut:
      return answer_of(http.Put(path, headers, "{}", "application/json")).status;
    case Method::kDelete:
      return answer_of(http.Delete(path, headers)).status;
  }
  return 0;
}

class ApiRouteAccess : public ApiTest {
 protected:
  // The route's path with {id} naming a row that exists where one can.
  std::string concrete(std::string_view path, Id id) {
    std::string text(path);
    if (const auto at = text.find("{id}"); at != std::string::npos) {
      text.replace(at, 4, std::to_string(id));
    }
    return text;
  }
  int status(Method method, const std::string& path, const std::string& authorization) {
    httplib::Client http = client();
    return status_of(http, method, path, authorization);
  }
};

TEST_F(ApiRouteAccess, EveryRouteAsksForTheRoleItNeeds) {
  const SmallSite made = small_site();
  struct Caller {
    const char* name;
    const std::string& token;
    Role role;
  };
  const Caller callers[] = {{"viewer", viewer, Role::kViewer},
                            {"operator", operator_, Role::kOperator},
                            {"admin", admin, Role::kAdmin}};
  const std::size_t audit_before = store->audit(0, 1000).size();
  for (const api::Route& route : api::route_table()) {
    const std::string path = concrete(route.path, made.user.id);
    SCOPED_TRACE(std::string(api::method_name(route.method)) + " " + path);
    if (route.access == Access::kSignIn) continue;  // console_session_test.cpp
    if (route.access == Access::kPublic) {
      EXPECT_EQ(status(route.method, path, ""), 200);
      continue;
    }
    EXPECT_EQ(status(route.method, path, ""), 401);
    EXPECT_EQ(status(route.method, path, "Bearer acd_" + std::string(43, 'A')), 401);
    EXPECT_EQ(status(route.method, path, "Basic " + admin), 401);
    EXPECT_EQ(status(route.method, path, "Bearer " + admin + "x"), 401);
    for (const Caller& caller : callers) {
      if (api::role_allows(caller.role, route.access)) continue;
      EXPECT_EQ(status(route.method, path, "Bearer " + caller.token), 403) << caller.name;
    }
  }
  // Nothing refused was done, so nothing was audited.
  EXPECT_EQ(store->audit(0, 1000).size(), audit_before);
  EXPECT_EQ(store->devices().size(), 2u);
  EXPECT_TRUE(store->user(made.user.id).has_value());
}

TEST_F(ApiRouteAccess, AllowedRolesGetPastTheChecks) {
  // Removing rows is the last thing each role tries, so that the others still find them.
  for (const api::Route& route : api::route_table()) {
    if (route.access == Access::kPublic || route.access == Access::kSignIn) continue;
    const bool removes = route.method == Method::kDelete;
    for (const auto& [role, token] :
         {std::pair{Role::kViewer, viewer}, std::pair{Role::kOperator, operator_},
          std::pair{Role::kAdmin, admin}}) {
      if (!api::role_allows(role, route.access) || removes) continue;
      const int answer = status(route.method, concrete(route.path, 1), "Bearer " + token);
      SCOPED_TRACE(std::string(api::method_name(route.method)) + " " + std::string(route.path) +
                   " as " + std::string(role_name(role)));
      EXPECT_NE(answer, 401);
      EXPECT_NE(answer, 403);
      EXPECT_NE(answer, 0);
    }
  }
}

TEST(ApiRouteTable, AccessFollowsTheRolesRules) {
  // Said again here in other words: viewers read, operators also open doors and handle
  // fingers and enrolments, tokens and the audit trail are the admin's, health and the
  // document are anyone's.
  const auto expected = [](const api::Route& route) {
    const std::string_view path = route.path;
    if (path == "/api/v1/health" || path == "/api/v1/openapi.json") return Access::kPublic;
    if (path == "/api/v1/session") return Access::kSignIn;
    if (path.starts_with("/api/v1/tokens") || path.starts_with("/api/v1/audit")) {
      return Access::kAdmin;
    }
    if (route.method == Method::kGet) return Access::kViewer;
    if (path.ends_with("/open") || path.starts_with("/api/v1/enrolments") ||
        path.starts_with("/api/v1/fingers")) {
      return Access::kOperator;
    }
    return Access::kAdmin;
  };
  for (const api::Route& route : api::route_table()) {
    EXPECT_EQ(route.access, expected(route)) << api::method_name(route.method) << " " << route.path;
  }
  EXPECT_TRUE(api::role_allows(Role::kAdmin, Access::kOperator));
  EXPECT_TRUE(api::role_allows(Role::kOperator, Access::kViewer));
  EXPECT_FALSE(api::role_allows(Role::kOperator, Access::kAdmin));
  EXPECT_FALSE(api::role_allows(Role::kViewer, Access::kOperator));
}

TEST_F(ApiRouteAccess, OperatorOpensDoorsAndTheEventNamesWho) {
  const SmallSite made = small_site();
  const Answer opened =
      call("POST", "/api/v1/doors/" + std::to_string(made.door.id) + "/open", operator_);
  ASSERT_EQ(opened.status, 200) << opened.text;
  EXPECT_EQ(opened.body["reason"], "opened_by_operator");
  EXPECT_EQ(opened.body["detail"], "operator");
  EXPECT_EQ(site.record().opened, std::vector<Id>{made.door.id});
  const auto audit = store->audit(0, 10);
  ASSERT_FALSE(audit.empty());
  EXPECT_EQ(audit.back().actor, "operator");
  EXPECT_EQ(audit.back().action, "POST /api/v1/doors/{id}/open");
  EXPECT_EQ(audit.back().target, "door " + std::to_string(made.door.id));
}

}  // namespace
}  // namespace accessd::testing
