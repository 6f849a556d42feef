// Replies spoiled on the way (cut short, split, closed after a few bytes) or replaced by a
// restart: the client judges what came at once.
#include "tests/emulators/relay/fault_cases.h"

namespace relay_sim_test {
namespace {

// Each row is run on its own by the fault suite; in the first two rows the expected last status is
// the count written in the fault line, and the call still fails because the client judges only the
// first delivery.
const FaultCase kSpoiled[] = {
    {"a block cut short", "fault short GetParamX 100",
     [](int h) {
       // 512 bytes, the size of the large parameter block this call fills.
       std::array<unsigned char, 512> b{};
       return tamrGetParamX(h, b.data());
     },
     -1, 100},
    {"a block in two pieces", "fault split GetParam",
     [](int h) {
       // 128 bytes, the size of the small parameter block; split in two, only the first 64 bytes
       // count, and the call fails.
       std::array<unsigned char, 128> b{};
       return tamrGetParam(h, b.data());
     },
     -1, 64},
    {"a sixteen-relay state cut short", "fault short RelayOnE16 1",
     [](int h) { return tamrRelayOnE16(h, 0x0101); }, 1, std::nullopt, 250, 1500,
     [](ControllerState& s) { return s.relays == 0x0101; }},
    {"a temperature cut short", "fault short Temperature 1",
     [](int h) {
       // Starting at -1, the value shows whether the call wrote 0.0; any other value returns -100,
       // so it cannot match the expected 1.
       double celsius = -1;
       const int r = tamrGetTemperature(h, &celsius);
       return celsius == 0.0 ? r : -100;
     },
     1, std::nullopt, 100},
    {"a relay state and the connection closed", "fault close StatusRelay",
     [](int h) {
       std::array<unsigned char, 8> status{};
       // The 0xEE fill shows whether the call wrote status[0]; after the close the row expects 0
       // both as result and in that byte.
       status.fill(0xEE);
       const int r = tamrGetStatusRelay(h, status.data());
       return status[0] == 0 ? r : -100;
     },
     0, std::nullopt, 100},
    {"a clock reply cut by a close", "fault close GetTimeM3 8",
     [](int h) {
       // 0xEE markers stay put when the close cuts the reply after 8 bytes; the row expects that 8
       // back as the result.
       unsigned char d = 0xEE, m = 0xEE, hh = 0xEE, mm = 0xEE, ss = 0xEE, x = 0xEE;
       unsigned short y = 0xEEEE;
       const int r = tamrGetTimeM3(h, &d, &m, &y, &hh, &mm, &ss, &x);
       return d == 0xEE && y == 0xEEEE ? r : -100;  // outputs untouched
     },
     8, std::nullopt},
    {"a mask answer cut short", "fault short SetInvertOutMask 2",
     [](int h) { return tamrSetInvertOutMask(h, 0x12, 0x34); }, -1, 2, 0, 1500,
     [](ControllerState& s) {
       // The masks reach the board even though the answer was cut to 2 bytes and the call returns
       // -1.
       return s.invert_outputs == std::array<std::uint8_t, 2>{0x12, 0x34};
     }},
    {"a read-back block cut short", "fault once short DF_ReadM3 10",
     [](int h) {
       // The "once" fault spoils a single read-back, so the update returns 0 and no firmware is
       // counted.
       std::vector<unsigned char> image(300, 0x5A);
       return tamrUpdateFirmwareM3(h, image.data(), 300);
     },
     0, std::nullopt, 0, 1500, [](ControllerState& s) { return s.firmware.count == 0; }},
    {"a restart instead of the version", "fault reboot Version 300",
     [](int h) {
       // The row expects at least 100 ms; afterwards the shared body sleeps out kRestartRefuse
       // before reconnecting.
       std::array<unsigned char, 8> version{};
       return tamrGetVersion(h, version.data());
     },
     -1, 0, 100},
};
// PrintTo makes failure messages show each row's `what`.
INSTANTIATE_TEST_SUITE_P(Spoiled, RelaySimFaults, ::testing::ValuesIn(kSpoiled));

}  // namespace
}  // namespace relay_sim_test
