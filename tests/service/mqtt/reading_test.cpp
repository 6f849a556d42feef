// What the bridge reads from outside before it acts: commands' topics and payloads, and
// the broker's URL.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/mqtt/door_command.h"
#include "service/mqtt/mqtt_options.h"

namespace accessd::mqtt {
namespace {

// One command to read and what reading it must give; `std::nullopt` marks a field that must come
// out empty.
struct CommandRow {
  const char* topic;
  const char* payload;
  std::optional<Id> door;
  std::optional<DoorAction> action;
  // An error is only checked to contain this text. An empty string is found in any error, the
  // empty one included.
  const char* error;  // part of it
};

// The door segment must be a positive decimal with no sign or leading zero that fits in 64 signed
// bits, so the largest such value passes and one more fails. The payload must match exactly, case
// and spaces included, and the door id is still read when the payload is refused. The prefix must
// end at a whole topic level, so `sitex` fails.
const CommandRow kCommandRows[] = {
    {"access/site/door/7/set", "UNLOCK", 7, DoorAction::kOpen, ""},
    {"access/site/door/7/set", "OPEN", 7, DoorAction::kOpen, ""},
    {"access/site/door/7/set", "LOCK", 7, DoorAction::kLock, ""},
    {"access/site/door/9223372036854775807/set", "OPEN", 9223372036854775807, DoorAction::kOpen,
     ""},
    {"access/site/door/7/set", "UNLOCK ", 7, std::nullopt, "unknown command \"UNLOCK \""},
    {"access/site/door/7/set", "open", 7, std::nullopt, "unknown command"},
    {"access/site/door/7/set", std::string_view("UN\0LOCK", 7).data(), 7, std::nullopt,
     "unknown command"},
    {"access/site/door/0/set", "OPEN", std::nullopt, std::nullopt, "not a door id: \"0\""},
    {"access/site/door/07/set", "OPEN", std::nullopt, std::nullopt, "not a door id"},
    {"access/site/door/-7/set", "OPEN", std::nullopt, std::nullopt, "not a door id"},
    {"access/site/door/+7/set", "OPEN", std::nullopt, std::nullopt, "not a door id"},
    {"access/site/door/9223372036854775808/set", "OPEN", std::nullopt, std::nullopt,
     "not a door id"},
    {"access/site/door//set", "OPEN", std::nullopt, std::nullopt, "not a door id"},
    {"access/site/door/7/8/set", "OPEN", std::nullopt, std::nullopt, "not a door id"},
    {"access/site/door/set", "OPEN", std::nullopt, std::nullopt, "not a door's command topic"},
    {"access/site/door/7/state", "OPEN", std::nullopt, std::nullopt, "not a door's command"},
    {"access/other/door/7/set", "OPEN", std::nullopt, std::nullopt, "not a door's command"},
    {"access/sitex/door/7/set", "OPEN", std::nullopt, std::nullopt, "not a door's command"},
    {"", "", std::nullopt, std::nullopt, "not a door's command topic"},
};

TEST(DoorCommandReading, TopicAndPayloadAsATable) {
  for (const CommandRow& row : kCommandRows) {
    SCOPED_TRACE(std::string(row.topic) + " " + row.payload);
    // `access/site` is the prefix that command topics are read under.
    const DoorCommand command = parse_door_command("access/site", row.topic, row.payload);
    EXPECT_EQ(command.door, row.door);
    EXPECT_EQ(command.action, row.action);
    EXPECT_NE(command.error.find(row.error), std::string::npos) << command.error;
    // An error and an action never come together: every result has exactly one of them.
    EXPECT_EQ(command.error.empty(), command.action.has_value());
  }
}

// A long payload that starts with an escape byte must be quoted short, under 120 characters, with
// the escape byte left out.
TEST(DoorCommandReading, ARefusedPayloadIsShownShortAndPrintable) {
  const std::string long_payload(1000, 'x');
  const DoorCommand command =
      parse_door_command("access/site", "access/site/door/1/set", "\x1b[2J" + long_payload);
  EXPECT_LT(command.error.size(), 120U);
  EXPECT_EQ(command.error.find('\x1b'), std::string::npos);
}

struct UrlRow {
  const char* url;
  // Empty means the URL is refused.
  std::optional<BrokerAddress> address;
};

TEST(BrokerUrlReading, SchemesPortsAndHostsAsATable) {
  // The default port follows the scheme, 1883 or 8883, and only `mqtts` turns TLS on. Brackets are
  // taken off IPv6 hosts. A trailing slash is allowed, but a path, a user, an empty host or port,
  // and a port outside 1 to 65535 are not.
  const UrlRow rows[] = {
      {"mqtt://broker.lan", BrokerAddress{"broker.lan", 1883, false}},
      {"mqtts://broker.lan", BrokerAddress{"broker.lan", 8883, true}},
      {"mqtt://127.0.0.1:18830", BrokerAddress{"127.0.0.1", 18830, false}},
      {"mqtts://broker.lan:8884/", BrokerAddress{"broker.lan", 8884, true}},
      {"mqtt://[::1]:1884", BrokerAddress{"::1", 1884, false}},
      {"mqtt://[::1]", BrokerAddress{"::1", 1883, false}},
      {"http://broker.lan", std::nullopt},
      {"broker.lan:1883", std::nullopt},
      {"mqtt://", std::nullopt},
      {"mqtt://:1883", std::nullopt},
      {"mqtt://broker.lan:", std::nullopt},
      {"mqtt://broker.lan:0", std::nullopt},
      {"mqtt://broker.lan:65536", std::nullopt},
      {"mqtt://broker.lan:18x", std::nullopt},
      {"mqtt://user@broker.lan", std::nullopt},
      {"mqtt://broker.lan/path", std::nullopt},
      {"mqtt://[::1", std::nullopt},
      {"mqtt://[::1]x", std::nullopt},
  };
  for (const UrlRow& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(parse_broker_url(row.url), row.address);
  }
}

}  // namespace
}  // namespace accessd::mqtt
