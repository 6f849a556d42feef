// Supervisors keep emulated devices open: a call runs on the open handle, a device taken
// away is offline within seconds with the library's result by name, and back online by
// itself once it returns; a device that hangs never holds up another.
#include "service/devices/supervisor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "service/devices/result_names.h"
#include "tamr11xc.h"
#include "tests/service/support/emulated_devices.h"
#include "tests/service/support/eventually.h"
#include "tests/support/loopback.h"
#include "vornc.h"

namespace accessd {
namespace {

using namespace std::chrono_literals;
using site_test::EmulatedDevice;
using Clock = std::chrono::steady_clock;

// Generous for a loaded machine: a lost device is seen by the next probe (1 s) whose
// reply limit is 2 s; a returning one by a reopen at most a few seconds later.
constexpr auto kNoticeLimit = 15s;
constexpr auto kCallLimit = 10s;

using accessd::testing::eventually;

TEST(Backoff, DoublesFromHalfASecondToThirtyAndStartsAgainAfterReset) {
  Backoff backoff(kFirstReopen, kLongestReopen);
  const std::vector<std::chrono::milliseconds> expected = {500ms,  1000ms,  2000ms,  4000ms,
                                                           8000ms, 16000ms, 30000ms, 30000ms};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(backoff.next(), expected[i]) << "attempt " << i;
  }
  backoff.reset();
  EXPECT_EQ(backoff.next(), 500ms);
}

TEST(ResultNames, NamesComeFromTheLibrariesListsFirstNameWinning) {
  EXPECT_EQ(terminal_result_name(VORN_TIMEOUT), "VORN_TIMEOUT");
  EXPECT_EQ(terminal_result_name(VORN_SEND_FAILED), "VORN_SEND_FAILED");
  EXPECT_EQ(controller_result_name(-1), "TAMR_ERR_REPLY");  // shared with TAMR_ERR_NO_SLOT
  EXPECT_EQ(controller_result_name(10036), "TAMR_TIMEOUT");
  EXPECT_EQ(terminal_result_name(12345), "result 12345");
}

struct KindCase {
  const char* name;
  EmulatedDevice (*make)();
  std::unique_ptr<DeviceDriver> (*driver)();
  // A call that needs the device to answer.
  CallResult (*ask)(int handle);
};

const KindCase kKinds[] = {
    {"terminal", [] { return EmulatedDevice::terminal(321); }, make_terminal_driver,
     [](int handle) {
       unsigned char version[8] = {};
       const int result = vornGetVersion(handle, version);
       return CallResult{result, result != 0};
     }},
    {"controller", [] { return EmulatedDevice::controller(); }, make_controller_driver,
     [](int handle) {
       const int result = tamrRelayOnTimer(handle, 1 << 1, 1);
       return CallResult{result, result <= 0 || result > 255};
     }},
};

class EveryKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(EveryKind, GoesOfflineWhenTheDeviceDisappearsAndComesBackByItself) {
  EmulatedDevice emulated = GetParam().make();
  Device device = emulated.device("door-a device");
  device.id = 7;
  std::mutex seen_lock;
  std::vector<DeviceSupervisor::Change> seen;
  DeviceSupervisor supervisor(device, GetParam().driver());
  supervisor.start({}, [&](const Device& d, const DeviceSupervisor::Change& change) {
    EXPECT_EQ(d.id, 7);
    std::lock_guard hold(seen_lock);
    seen.push_back(change);
  });

  ASSERT_TRUE(eventually([&] { return supervisor.online(); }, kNoticeLimit));
  const auto answered = supervisor.call(GetParam().ask, kCallLimit);
  ASSERT_TRUE(answered.has_value());
  EXPECT_FALSE(answered->lost) << answered->code;

  emulated.disappear();
  ASSERT_TRUE(eventually([&] { return !supervisor.online(); }, kNoticeLimit));
  const DeviceHealth offline = supervisor.health();
  EXPECT_TRUE(offline.offline_since.has_value());
  EXPECT_NE(offline.last_error, 0);
  EXPECT_EQ(offline.last_error_name.find("result"), std::string::npos) << offline.last_error_name;
  EXPECT_FALSE(supervisor.call(GetParam().ask, kCallLimit).has_value())
      << "an offline device takes no call";

  emulated.come_back();
  ASSERT_TRUE(eventually([&] { return supervisor.online(); }, kNoticeLimit));
  EXPECT_FALSE(supervisor.health().offline_since.has_value());
  const auto again = supervisor.call(GetParam().ask, kCallLimit);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->lost);
  supervisor.stop();

  std::lock_guard hold(seen_lock);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].online);
  EXPECT_FALSE(seen[1].online);
  EXPECT_EQ(seen[1].code_name, offline.last_error_name);
  EXPECT_TRUE(seen[2].online);
}

INSTANTIATE_TEST_SUITE_P(Devices, EveryKind, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Supervisor, ADeviceThatNeverOpensIsReportedOnceWithTheOpenResult) {
  Device device{.id = 1,
                .name = "nowhere",
                .kind = DeviceKind::kTerminal,
                .model = 321,
                .host = "127.0.0.1",
                .port = test_support::closed_port()};
  std::atomic<int> changes{0};
  DeviceSupervisor supervisor(device, make_terminal_driver());
  supervisor.start({}, [&](const Device&, const DeviceSupervisor::Change& change) {
    EXPECT_EQ(change.cause, DeviceSupervisor::Cause::kOpenFailed);
    ++changes;
  });
  // Three attempts at least: at once, 0.5 s and 1.5 s later.
  std::this_thread::sleep_for(2500ms);
  supervisor.stop();
  EXPECT_EQ(changes.load(), 1);
  const DeviceHealth health = supervisor.health();
  EXPECT_FALSE(health.online);
  EXPECT_EQ(health.last_error, VORN_CONNECT_FAILED);
  EXPECT_EQ(health.last_error_name, "VORN_CONNECT_FAILED");
}

TEST(Supervisor, AHangingDeviceNeverHoldsUpAnother) {
  // Connections to the hanging one are taken but never answered: each of its calls waits
  // out its reply limit on its own thread.
  test_support::Listener hanging_port;
  Device hanging{.id = 1,
                 .name = "hanging",
                 .kind = DeviceKind::kRelayController,
                 .model = 1112,
                 .host = "127.0.0.1",
                 .port = hanging_port.port()};
  EmulatedDevice emulated = EmulatedDevice::controller();
  Device working = emulated.device("working");
  working.id = 2;

  DeviceSupervisor stuck(hanging, make_controller_driver());
  DeviceSupervisor fine(working, make_controller_driver());
  stuck.start();
  fine.start();
  ASSERT_TRUE(eventually([&] { return fine.online(); }, kNoticeLimit));
  // Several calls in a row while the hanging device's probes wait out their 2 s each.
  for (int i = 0; i < 5; ++i) {
    const auto started = Clock::now();
    const auto result = fine.call(kKinds[1].ask, kCallLimit);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->lost);
    // A relay command pauses 250 ms after it; far less than the hanging device's 2 s.
    EXPECT_LT(Clock::now() - started, 1900ms) << "call " << i;
  }
  stuck.stop();
  fine.stop();
}

}  // namespace
}  // namespace accessd
