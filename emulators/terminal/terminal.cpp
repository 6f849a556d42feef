// The emulated terminal: one parser over the rows of every area, filtered by the model.
//
// Terminal requests do not say how long they are, and one first byte starts different
// commands (on one model 'X' alone starts an LED command of 2 bytes, a timer of 3 and a
// timed output of 7; '*' closes, "**" reboots, '*' 'U' starts new firmware, and on
// type 122 '*' starts a frame that carries its length). A real terminal gets away with
// it because every host writes each command with one send, and the terminal reads what
// one send delivered. The emulators' parser does the same (request::Rule::kOneSend):
//
//   1. Only the rows of this model whose prefix agrees with the bytes are candidates; a
//      row's length rule may look further (a sub-command, a frame's length, a transfer in
//      progress) and step aside with kNotThisCommand.
//   2. A candidate whose length is exactly what is waiting wins: one send, one command.
//      Among several, the first walked: the rows are walked longest prefix first, then in
//      the order of their tables (link, imaging, firmware), so a row that applies only in
//      a state (a template read) can take bytes that otherwise belong to another area.
//   3. Otherwise, while a candidate still needs more bytes, the parser waits for them, up
//      to the server's request gap (`idle`).
//   4. Then the longest complete candidate is taken: commands that arrived back to back
//      are taken one after the other.
//   5. Bytes no row wants, or an incomplete request once the line went quiet, are
//      garbage: all of them are dropped, unanswered, so that the next command starts clean.
//      A row without a name takes its bytes as garbage too (a broken type 122 frame goes
//      whole).
#include "emulators/terminal/terminal.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emulators/terminal/commands.h"
#include "emulators/terminal/link.h"
#include "emulators/terminal/state.h"

namespace emulator::terminal {

std::uint16_t model_bit(int device_type) {
  switch (device_type) {
    case 120:
      return k120;
    case 121:
      return k121;
    case 122:
      return k122;
    case 130:
      return k130;
    case 131:
      return k131;
    case 220:
      return k220;
    case 320:
      return k320;
    case 321:
      return k321;
    default:
      return 0;
  }
}

namespace {

// The rows of one model, longest prefix first, the order of the tables kept otherwise.
std::vector<const CommandRow*> rows_of(std::uint16_t model) {
  std::vector<const CommandRow*> rows;
  for (auto table : {link_commands(), imaging_commands(), firmware_commands()}) {
    for (const CommandRow& row : table) {
      if ((row.models & model) != 0 && !row.prefix.empty()) rows.push_back(&row);
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const CommandRow* a, const CommandRow* b) {
    return a->prefix.size() > b->prefix.size();
  });
  return rows;
}

class Terminal final : public Device {
 public:
  explicit Terminal(const TerminalOptions& options)
      : model_(model_bit(options.device_type)), rows_(rows_of(model_)) {
    state_.device_type = options.device_type;
    state_.link = make_link_state(options.device_type);
    state_.imaging.fingers = options.images_dir.empty() ? Fingers(options.seed)
                                                        : Fingers::from_folder(options.images_dir);
  }

  TerminalState& state() { return state_; }

  std::string describe() const override { return "terminal " + std::to_string(state_.device_type); }

  void connected(Connection& /*link*/, Host& /*host*/) override {
    state_.link.watchdog.last_activity = Clock::now();
  }

  void disconnected(Connection& /*link*/) override {}

  Taken take(std::span<const std::uint8_t> pending, bool idle, Connection& link,
             Host& host) override {
    if (pending.empty()) return {};
    const auto parsed = request::parse<CommandRow>(
        rows_, pending, idle, request::Rule::kOneSend, [&](const CommandRow& row) {
          return row.length != nullptr ? row.length(pending, state_) : row.fixed_length;
        });
    if (parsed.outcome == request::Outcome::kWait) return {};
    if (parsed.outcome == request::Outcome::kGarbage || parsed.row->name.empty()) {
      return {.length = parsed.length, .name = {}, .arguments = {}};
    }
    const CommandRow& row = *parsed.row;
    const Request request{
        .bytes = pending.first(parsed.length), .state = state_, .link = link, .host = host};
    link_before_command(row, state_);
    std::string arguments = row.handle != nullptr ? row.handle(request) : std::string{};
    return {
        .length = parsed.length, .name = std::string(row.name), .arguments = std::move(arguments)};
  }

  // A power cut: what reboot_link forgets, and any picture or update half sent.
  void rebooted() override {
    reboot_link(state_.link);
    state_.imaging.transfer = {};
    state_.firmware.updating = UpdateKind::kNone;
    state_.firmware.receiving.clear();
    state_.firmware.chunks = 0;
  }

  void tick(Clock::time_point now, Host& host) override {
    link_tick(state_, now, host);
    imaging_tick(state_, now, host);
  }

  std::optional<std::string> control(std::string_view line, Host& host) override {
    if (line == "state") {
      std::string answer = link_control(line, state_, host).value_or("");
      if (auto imaging = imaging_control(line, state_, host)) answer += *imaging;
      return answer;
    }
    if (auto answer = link_control(line, state_, host)) return answer;
    return imaging_control(line, state_, host);
  }

  std::string control_help() const override { return link_control_help() + imaging_control_help(); }

 private:
  TerminalState state_;
  std::uint16_t model_;
  std::vector<const CommandRow*> rows_;
};

}  // namespace

std::unique_ptr<Device> make_terminal(const TerminalOptions& options) {
  if (model_bit(options.device_type) == 0) {
    throw std::invalid_argument("not a terminal model: " + std::to_string(options.device_type) +
                                " (120, 121, 122, 130, 131, 220, 320 or 321)");
  }
  return std::make_unique<Terminal>(options);
}

TerminalState& terminal_state(Device& device) {
  auto* terminal = dynamic_cast<Terminal*>(&device);
  if (terminal == nullptr) throw std::invalid_argument("not an emulated terminal");
  return terminal->state();
}

}  // namespace emulator::terminal
