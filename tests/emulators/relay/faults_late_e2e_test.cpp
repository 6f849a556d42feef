// Replies that come late or not at all: the client's waits run to their limits, and a
// reply inside the limit still counts.
#include "tests/emulators/relay/fault_cases.h"

namespace relay_sim_test {
namespace {

const FaultCase kLate[] = {
    {"a block after the limit", "fault late GetParamX 1500",
     [](int h) {
       std::array<unsigned char, 512> b{};
       return tamrGetParamX(h, b.data());
     },
     -1, TAMR_TIMEOUT, 1050, 1450},
    {"a relay state inside the limit", "fault late RelayOn 800",
     [](int h) { return tamrRelayOn(h, 0x01); }, 0x01, std::nullopt, 1050, 1900},
    {"no answer to all off", "fault missing AllRelayOff", [](int h) { return tamrAllRelayOff(h); },
     TAMR_WOULD_BLOCK, std::nullopt, 2250, 3000, [](ControllerState& s) { return s.relays == 0; }},
};
INSTANTIATE_TEST_SUITE_P(Late, RelaySimFaults, ::testing::ValuesIn(kLate));

}  // namespace
}  // namespace relay_sim_test
