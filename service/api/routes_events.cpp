// /api/v1/events: the event log, paged and filtered, as CSV, and live as server-sent events.
#include <httplib.h>

#include <limits>
#include <memory>

#include "service/api/event_streams.h"
#include "service/api/routes.h"

namespace accessd::api {
namespace {

// A stream with nothing to say still writes now and then, so that a client that went away
// is noticed and its thread freed.
constexpr std::chrono::milliseconds kStreamHeartbeat{5000};
constexpr int kExportPage = 1000;

EventFilter filter_of(const Context& context) {
  constexpr Id kMaxId = std::numeric_limits<Id>::max();
  EventFilter filter;
  filter.from = context.query_time("from");
  filter.to = context.query_time("to");
  filter.door = context.query_integer("door", 1, kMaxId);
  filter.user = context.query_integer("user", 1, kMaxId);
  filter.granted = context.query_flag("granted");
  return filter;
}

// RFC 4180: a field with a comma, quote or line break is quoted, its quotes doubled.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csv_line(const Event& event) {
  return std::to_string(event.id) + "," + format_time(event.time) + "," +
         std::to_string(event.door) + "," + (event.user ? std::to_string(*event.user) : "") + "," +
         std::to_string(event.score) + "," + (event.granted ? "true" : "false") + "," +
         std::string(reason_name(event.reason)) + "," +
         (event.latency_us ? std::to_string(*event.latency_us) : "") + "," +
         csv_field(event.detail) + "\r\n";
}

constexpr std::string_view kCsvHeader =
    "id,time,door,user,score,granted,reason,latency_us,detail\r\n";

}  // namespace

void list_events(Context& context) {
  EventFilter filter = filter_of(context);
  const Paging paging = paging_of(context);
  filter.after_id = paging.after;
  filter.limit = paging.limit + 1;
  context.reply(200, page_json(context.store.events(filter), paging));
}

void export_events(Context& context) {
  // Written a page at a time as the client reads, so a long log never sits in memory whole.
  EventFilter filter = filter_of(context);
  filter.limit = kExportPage;
  Store& store = context.store;
  auto header_sent = std::make_shared<bool>(false);
  context.response().set_chunked_content_provider(
      "text/csv", [&store, filter, header_sent](std::size_t, httplib::DataSink& sink) mutable {
        std::string text;
        if (!*header_sent) {
          text = kCsvHeader;
          *header_sent = true;
        }
        const std::vector<Event> page = store.events(filter);
        for (const Event& event : page) text += csv_line(event);
        if (!text.empty() && !sink.write(text.data(), text.size())) return false;
        if (page.size() < static_cast<std::size_t>(kExportPage)) {
          sink.done();
        } else {
          filter.after_id = page.back().id;
        }
        return true;
      });
}

void stream_events(Context& context) {
  std::shared_ptr<EventStream> stream = context.streams.open();
  if (!stream) throw ApiError(429, std::nullopt, "too many event streams are open");
  context.response().set_header("Cache-Control", "no-cache");
  context.response().set_chunked_content_provider(
      "text/event-stream", [stream](std::size_t, httplib::DataSink& sink) {
        const auto events = stream->take(kStreamHeartbeat);
        if (!events) return false;  // dropped or closed: the response ends
        std::string text;
        for (const Event& event : *events) {
          text += "event: access\ndata: " + to_json(event).dump() + "\n\n";
        }
        if (text.empty()) text = ": still here\n\n";
        return sink.write(text.data(), text.size());
      });
}

}  // namespace accessd::api
