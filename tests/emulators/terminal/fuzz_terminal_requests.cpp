// Arbitrary bytes from a client, to the emulated terminal's parser and commands. The first
// byte picks the model; the rest arrives twice, on fresh terminals: all at once, and one
// byte at a time (every request split at every byte). Whatever arrives, the parser takes
// no more than it was given, never waits on a quiet line, and the terminal keeps going.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "emulators/terminal/terminal.h"
#include "tests/emulators/terminal/fake_link.h"

namespace {

constexpr std::array<int, 8> kModels = {120, 121, 122, 130, 131, 220, 320, 321};
// Longer inputs say nothing new and slow the byte-at-a-time pass down.
constexpr std::size_t kMaxInput = 4096;

void check(bool holds) {
  if (!holds) std::abort();
}

// Feeds `arrivals` one after the other, then lets the line go quiet.
void run(int model, std::span<const std::uint8_t> bytes, std::size_t arrival) {
  auto device =
      emulator::terminal::make_terminal({.device_type = model, .images_dir = {}, .seed = 1});
  terminal_test::FakeConnection link;
  terminal_test::FakeHost host(link);
  std::vector<std::uint8_t> pending;
  const auto drain = [&](bool idle) {
    while (!pending.empty()) {
      const emulator::Taken taken = device->take(pending, idle, link, host);
      check(taken.length <= pending.size());
      if (taken.length == 0) {
        check(!idle);  // a quiet line always settles what is waiting
        return;
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken.length));
    }
  };
  for (std::size_t at = 0; at < bytes.size(); at += arrival) {
    const auto piece = bytes.subspan(at, std::min(arrival, bytes.size() - at));
    pending.insert(pending.end(), piece.begin(), piece.end());
    drain(false);
  }
  drain(true);
  check(pending.empty());
  device->tick(emulator::Clock::now(), host);
  check(device->control("state", host).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  const int model = kModels[data[0] % kModels.size()];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  run(model, bytes, bytes.size() + 1);
  run(model, bytes, 1);
  return 0;
}
