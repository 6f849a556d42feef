// Fuzz entry point: whatever bytes a client sends, in whatever pieces, the controller takes
// them without crashing, hanging or reading past them. The first byte sets the size of the
// pieces the rest arrives in; a quiet gap follows the last piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tests/emulators/relay/fake_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? 1 : data[0];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  relay_sim_test::Bench bench;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const auto part = bytes.subspan(at, std::min(piece, bytes.size() - at));
    bench.send(emulator::Bytes(part.begin(), part.end()));
  }
  bench.send({}, true);
  // Whatever the requests left behind, the controller's own time runs on.
  bench.controller.tick(emulator::Clock::now(), bench.host);
  if (!bench.pending.empty()) __builtin_trap();  // an idle controller keeps nothing waiting
  return 0;
}
