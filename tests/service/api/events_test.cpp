// Pages, filters, the CSV export and the live stream of events.
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "service/api/event_streams.h"
#include "tests/service/api/api_fixture.h"

namespace accessd::testing {
namespace {

// Times are in milliseconds since the Unix epoch; kHour is 60 * 60 * 1000 of them.
constexpr UnixMillis kMorning = 1'797'148'800'000;  // 2026-12-13T08:00:00Z
constexpr UnixMillis kHour = 3'600'000;

// Logs a known pattern of events over two doors and walks paged listings to the end, so each test
// can count what a filter lets through.
class ApiEvents : public ApiTest {
 protected:
  // Events at each hour from kMorning, alternating between two doors; every third by the
  // user, the others by nobody known.
  void log_events(int count) {
    const SmallSite made = small_site();
    site_ = made;
    // A copy of the small site's door with its id cleared and a new name becomes a second door,
    // and the id put_door returns is kept.
    Door other = made.door;
    other.id = 0;
    other.name = "back";
    other_door_ = store->put_door(other).id;
    for (int i = 0; i < count; ++i) {
      Event event;
      // With 12 events, the even indices fall on the first door and the odd ones on the other, 6
      // each. Indices 0, 3, 6 and 9 are granted to the user, 4 in all, and the other 8 are
      // refused. Index 4 has a detail with quotes and a comma for the CSV test.
      event.time = kMorning + i * kHour;
      event.door = i % 2 == 0 ? made.door.id : other_door_;
      if (i % 3 == 0) event.user = made.user.id;
      event.granted = i % 3 == 0;
      event.reason = i % 3 == 0 ? Reason::kAccepted : Reason::kUnknownFinger;
      event.detail = i == 4 ? "said \"no\", twice" : "";
      store->append_event(event);
    }
  }

  // Every id on every page, following next_after to the end.
  std::vector<Id> walk(const std::string& path_and_query, int limit, int* pages) {
    std::vector<Id> ids;
    Json after = 0;
    *pages = 0;
    while (!after.is_null()) {
      // Adds "?" or "&" depending on whether the path already has a query.
      const std::string separator = path_and_query.find('?') == std::string::npos ? "?" : "&";
      const Answer page = get(path_and_query + separator + "after=" + after.dump() +
                              "&limit=" + std::to_string(limit));
      EXPECT_EQ(page.status, 200) << page.text;
      if (page.status != 200) break;
      ++*pages;
      for (const Json& item : page.body["items"]) ids.push_back(item["id"].get<Id>());
      after = page.body["next_after"];
    }
    return ids;
  }

  SmallSite site_;
  Id other_door_ = 0;
};

TEST_F(ApiEvents, UsersPageByPage) {
  // 25 users at 10 a page come back as 10, 10 and 5, so there are 3 pages, in ascending order with
  // no id twice.
  for (int i = 0; i < 25; ++i) store->put_user(user_named("user " + std::to_string(i)));
  int pages = 0;
  const std::vector<Id> ids = walk("/api/v1/users", 10, &pages);
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(ids.size(), 25u);
  EXPECT_TRUE(std::ranges::is_sorted(ids));
  EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end());
  // A page that ends exactly at the last row says so.
  walk("/api/v1/users", 5, &pages);
  EXPECT_EQ(pages, 5);
}

TEST_F(ApiEvents, FilteredAndPaged) {
  log_events(12);
  struct Case {
    std::string query;
    std::size_t count;
  };
  const std::string user = std::to_string(site_.user.id);
  const Case cases[] = {
      {"", 12},
      {"door=" + std::to_string(other_door_), 6},
      {"user=" + user, 4},
      {"from=2026-12-13T10:00:00Z", 10},
      {"to=2026-12-13T10:00:00.000Z", 2},
      {"from=2026-12-13T09:00:00Z&to=2026-12-13T12:00:00Z&door=" + std::to_string(site_.door.id),
       1},
      {"granted=true", 4},
      {"granted=false", 8},
      {"granted=false&door=" + std::to_string(other_door_), 4},
  };
  for (const Case& c : cases) {
    int pages = 0;
    const std::vector<Id> ids = walk("/api/v1/events?" + c.query, 5, &pages);
    EXPECT_EQ(ids.size(), c.count) << c.query;
    EXPECT_TRUE(std::ranges::is_sorted(ids)) << c.query;
  }
  const Answer first = get("/api/v1/events?limit=1");
  ASSERT_EQ(first.body["items"].size(), 1u);
  const Json& event = first.body["items"][0];
  EXPECT_EQ(event["time"], "2026-12-13T08:00:00.000Z");
  EXPECT_EQ(event["user"], site_.user.id);
  EXPECT_EQ(event["reason"], "accepted");
  // No latency was set on the logged event, so the field is null rather than absent or zero.
  EXPECT_TRUE(event["latency_us"].is_null());
}

// getline splits on '\n' only, so each CSV row keeps the '\r' of its CRLF ending; 6 events give 7
// rows with the header.
TEST_F(ApiEvents, CsvHasAHeaderAndEveryFilteredEvent) {
  log_events(6);
  const Answer all = call("GET", "/api/v1/events.csv", viewer);
  ASSERT_EQ(all.status, 200) << all.text;
  EXPECT_TRUE(all.content_type.starts_with("text/csv"));
  std::istringstream lines(all.text);
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(lines, line)) rows.push_back(line);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0], "id,time,door,user,score,granted,reason,latency_us,detail\r");
  EXPECT_EQ(rows[1], "1,2026-12-13T08:00:00.000Z," + std::to_string(site_.door.id) + "," +
                         std::to_string(site_.user.id) + ",0,true,accepted,,\r");
  // rows[5] is the event at index 4: its detail is quoted because of the comma, and each inner
  // quote is doubled.
  EXPECT_TRUE(rows[5].ends_with(",unknown_finger,,\"said \"\"no\"\", twice\"\r")) << rows[5];

  const Answer filtered =
      call("GET", "/api/v1/events.csv?user=" + std::to_string(site_.user.id), viewer);
  // The user's events among 6 are indices 0 and 3; the refused ones are 1, 2, 4 and 5. An unclear
  // granted value is refused with that field named.
  EXPECT_EQ(std::ranges::count(filtered.text, '\n'), 1 + 2);
  const Answer refused = call("GET", "/api/v1/events.csv?granted=false", viewer);
  EXPECT_EQ(std::ranges::count(refused.text, '\n'), 1 + 4);
  const Answer unclear = call("GET", "/api/v1/events.csv?granted=yes", viewer);
  EXPECT_EQ(unclear.status, 400);
  EXPECT_NE(unclear.text.find("\"field\":\"granted\""), std::string::npos) << unclear.text;
}

TEST_F(ApiEvents, CsvOfMoreThanAPage) {
  // The export reads the log a thousand events at a time.
  const SmallSite made = small_site();
  // 1001 events one millisecond apart, one more than the export reads at a time, so the last one
  // comes only from a second read.
  for (int i = 0; i < 1001; ++i) {
    Event event;
    event.time = kMorning + i;
    event.door = made.door.id;
    store->append_event(event);
  }
  const Answer all = call("GET", "/api/v1/events.csv", viewer);
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(std::ranges::count(all.text, '\n'), 1 + 1001);
  // An event with only a time and a door exports with no user, score 0, granted false and reason
  // unknown_finger.
  EXPECT_TRUE(all.text.ends_with("\n1001,2026-12-13T08:00:01.000Z," + std::to_string(made.door.id) +
                                 ",,0,false,unknown_finger,,\r\n"));
}

// A client of the live stream in a thread of its own: the events it has read so far.
class StreamReader {
 public:
  // The reader thread runs a blocking GET. The response handler records the status and marks the
  // stream connected, and the content handler appends each chunk under the lock and stops the
  // transfer once stop_ is set. ended_ is set when the GET returns for any reason.
  StreamReader(int port, const std::string& token) : http_("127.0.0.1", port) {
    http_.set_read_timeout(30, 0);
    reader_ = std::thread([this, token] {
      (void)http_.Get(
          "/api/v1/events/stream", {{"Authorization", "Bearer " + token}},
          [this](const httplib::Response& response) {
            status_ = response.status;
            connected_ = true;
            return true;
          },
          [this](const char* data, std::size_t size) {
            std::lock_guard hold(lock_);
            text_.append(data, size);
            return !stop_;
          });
      ended_ = true;
    });
  }
  // stop_ is set before the client is stopped, so a chunk that arrives meanwhile also ends the
  // read, and join waits for ended_ to have been set.
  ~StreamReader() {
    stop_ = true;
    http_.stop();  // a stream that is quiet would otherwise be left at its next heartbeat
    reader_.join();
  }

  std::string text() {
    std::lock_guard hold(lock_);
    return text_;
  }
  // Waits until `predicate` holds, for a generous while.
  template <typename Predicate>
  bool wait_for(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // These are written by the reader thread and read by the test, hence atomic.
  std::atomic<int> status_{0};
  std::atomic<bool> connected_{false};
  std::atomic<bool> ended_{false};

 private:
  std::mutex lock_;
  std::string text_;
  std::atomic<bool> stop_{false};
  httplib::Client http_;
  std::thread reader_;
};

TEST_F(ApiEvents, StreamCarriesPublishedEvents) {
  StreamReader reader(server->port(), viewer);
  ASSERT_TRUE(reader.wait_for([&] { return reader.connected_.load(); }));
  EXPECT_EQ(reader.status_, 200);
  // The subscription is made before the headers go out, so this event is heard.
  Event event;
  event.id = 41;
  event.time = kMorning;
  // Door 3 need not exist: events go straight onto the bus and not through the store.
  event.door = 3;
  event.reason = Reason::kOutsideSchedule;
  bus.publish(event);
  event.id = 42;
  bus.publish(event);
  ASSERT_TRUE(reader.wait_for([&] { return reader.text().find("\"id\":42") != std::string::npos; }))
      << reader.text();
  const std::string text = reader.text();
  // "event: access\n" is 14 characters, so the newline search starts on the data line, and "data:
  // " adds 6 more, so the JSON begins at first + 20 and runs to that newline.
  const auto first = text.find("event: access\ndata: ");
  ASSERT_NE(first, std::string::npos) << text;
  const auto line_end = text.find('\n', first + 14);
  const Json data = Json::parse(text.substr(first + 20, line_end - first - 20));
  EXPECT_EQ(data["id"], 41);
  EXPECT_EQ(data["reason"], "outside_schedule");
  EXPECT_EQ(data["time"], "2026-12-13T08:00:00.000Z");
}

TEST_F(ApiEvents, StoppingEndsOpenStreamsAtOnce) {
  StreamReader reader(server->port(), viewer);
  ASSERT_TRUE(reader.wait_for([&] { return reader.connected_.load(); }));
  const auto before = std::chrono::steady_clock::now();
  // The server is stopped while the reader is connected and no event is pending.
  server->stop();
  // Well under the stream's heartbeat: the stream was told, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
  EXPECT_TRUE(reader.wait_for([&] { return reader.ended_.load(); }));
}

TEST_F(ApiEvents, StreamsBeyondTheCapAre429) {
  ApiOptions options;
  // A limit of one stream: the second subscriber is refused at once with 429 while the first is
  // still open.
  options.max_streams = 1;
  start_with(options);
  StreamReader first(server->port(), viewer);
  ASSERT_TRUE(first.wait_for([&] { return first.connected_.load(); }));
  const Answer second = call("GET", "/api/v1/events/stream", viewer);
  EXPECT_EQ(second.status, 429);
}

Event numbered(Id id) {
  Event event;
  event.id = id;
  return event;
}

// Two streams at most, each queueing up to four events. The publisher never waits: a stream whose
// queue overflows is dropped, and its next take has nothing.
TEST(ApiEventStreams, SlowReaderIsDroppedWithoutHoldingThePublisher) {
  EventBus bus;
  api::EventStreams streams(bus, 2, 4);
  auto slow = streams.open();
  auto keeping_up = streams.open();
  ASSERT_TRUE(slow && keeping_up);
  EXPECT_EQ(streams.open(), nullptr);  // two at most

  for (Id id = 1; id <= 4; ++id) bus.publish(numbered(id));
  // A zero wait returns what is queued now: all four events in one batch.
  const auto taken = keeping_up->take(std::chrono::milliseconds(0));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->size(), 4u);
  bus.publish(numbered(5));  // the fifth overflows the slow one's queue of four

  EXPECT_FALSE(slow->take(std::chrono::milliseconds(0)).has_value());
  const auto next = keeping_up->take(std::chrono::milliseconds(0));
  ASSERT_TRUE(next.has_value());
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ(next->front().id, 5);

  // A dropped stream frees its place once its client lets go of it.
  slow.reset();
  // Once the dropped stream is released, a new one can open. After close_all, the remaining stream
  // ends and no new stream can be opened.
  EXPECT_NE(streams.open(), nullptr);
  streams.close_all();
  EXPECT_FALSE(keeping_up->take(std::chrono::milliseconds(0)).has_value());
  EXPECT_EQ(streams.open(), nullptr);
}

}  // namespace
}  // namespace accessd::testing
