// Every route of the API, as the API documentation lists them.
#include "service/api/routes.h"

namespace accessd::api {
namespace {

using enum Method;
using enum Access;

// The one table the server walks; each row joins a method and a path to the least Access a caller
// needs and to the handler. One path can appear in several rows, one per method: "/api/v1/devices"
// is kViewer for GET and kAdmin for POST. Reading is kViewer, changing the model is kAdmin, and
// acting now (opening a door, removing a finger, running an enrolment) is kOperator.
// "/api/v1/events.csv" and "/api/v1/events/stream" are fixed paths that hold no {id}.
constexpr Route kRoutes[] = {
    {kGet, "/api/v1/health", kPublic, health},
    {kGet, "/api/v1/openapi.json", kPublic, openapi},

    {kGet, "/api/v1/devices", kViewer, list_devices},
    {kPost, "/api/v1/devices", kAdmin, add_device},
    {kGet, "/api/v1/devices/{id}", kViewer, get_device},
    {kPut, "/api/v1/devices/{id}", kAdmin, replace_device},
    {kDelete, "/api/v1/devices/{id}", kAdmin, remove_device},

    {kGet, "/api/v1/doors", kViewer, list_doors},
    {kPost, "/api/v1/doors", kAdmin, add_door},
    {kGet, "/api/v1/doors/{id}", kViewer, get_door},
    {kPut, "/api/v1/doors/{id}", kAdmin, replace_door},
    {kDelete, "/api/v1/doors/{id}", kAdmin, remove_door},
    {kPost, "/api/v1/doors/{id}/open", kOperator, open_door},

    {kGet, "/api/v1/users", kViewer, list_users},
    {kPost, "/api/v1/users", kAdmin, add_user},
    {kGet, "/api/v1/users/{id}", kViewer, get_user},
    {kPut, "/api/v1/users/{id}", kAdmin, replace_user},
    {kDelete, "/api/v1/users/{id}", kAdmin, remove_user},
    {kGet, "/api/v1/users/{id}/fingers", kViewer, list_fingers},
    {kDelete, "/api/v1/fingers/{id}", kOperator, remove_finger},

    {kPost, "/api/v1/enrolments", kOperator, start_enrolment},
    {kGet, "/api/v1/enrolments/{id}", kViewer, get_enrolment},
    {kDelete, "/api/v1/enrolments/{id}", kOperator, cancel_enrolment},

    {kGet, "/api/v1/schedules", kViewer, list_schedules},
    {kPost, "/api/v1/schedules", kAdmin, add_schedule},
    {kGet, "/api/v1/schedules/{id}", kViewer, get_schedule},
    {kPut, "/api/v1/schedules/{id}", kAdmin, replace_schedule},
    {kDelete, "/api/v1/schedules/{id}", kAdmin, remove_schedule},

    {kGet, "/api/v1/rights", kViewer, list_rights},
    {kPost, "/api/v1/rights", kAdmin, add_right},
    {kDelete, "/api/v1/rights/{id}", kAdmin, remove_right},

    {kGet, "/api/v1/events", kViewer, list_events},
    {kGet, "/api/v1/events.csv", kViewer, export_events},
    {kGet, "/api/v1/events/stream", kViewer, stream_events},

    // Tokens and the audit trail say who may do what and who did: the admin's alone.
    {kGet, "/api/v1/tokens", kAdmin, list_tokens},
    {kPost, "/api/v1/tokens", kAdmin, add_token},
    {kDelete, "/api/v1/tokens/{id}", kAdmin, remove_token},
    {kGet, "/api/v1/audit", kAdmin, list_audit},

    // The web console signs in here and is then a caller like a token of role admin.
    {kPost, "/api/v1/session", kSignIn, sign_in},
    {kGet, "/api/v1/session", kSignIn, get_session},
    {kDelete, "/api/v1/session", kSignIn, sign_out},
};

}  // namespace

// The span views a constexpr array of static storage, so it stays valid for the whole run and
// lists the rows in the order they are written above.
std::span<const Route> route_table() { return kRoutes; }

}  // namespace accessd::api
