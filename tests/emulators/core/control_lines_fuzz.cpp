// Fuzz entry point for everything the emulators read as text from outside: bytes on a
// control connection (cut into lines, fault lines carried out) and script files.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "emulators/core/control.h"
#include "emulators/core/faults.h"
#include "emulators/core/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  emulator::ControlLineReader reader;
  emulator::FaultSet faults;
  // Fed in two chunks, cut where the first byte says: lines may span reads.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  for (const auto& chunk : {bytes.first(cut), bytes.subspan(cut)}) {
    for (const emulator::ControlLine& line : reader.feed(chunk)) {
      if (!line.error.empty()) continue;
      const auto answer = faults.command(line.text);
      emulator::finish_answer(answer.error.empty() ? answer.text : "error: " + answer.error);
      // Faults set are then applied to a reply of every command named so far.
      if (const auto fault = faults.next(line.text.substr(0, line.text.find(' ')))) {
        emulator::apply_fault(*fault, emulator::Bytes(static_cast<std::size_t>(size % 64), 0),
                              emulator::Milliseconds(0));
      }
    }
  }
  try {
    emulator::parse_script(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
  } catch (const emulator::ScriptError&) {
  }
  return 0;
}
