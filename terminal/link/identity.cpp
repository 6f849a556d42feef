/*
 * Reads a terminal's version and parameter block, keeps a configuration copy in the slot, writes
 * blocks back, and reboots the terminal. Each public call first asks dispatch whether the model's
 * cell for that operation sends nothing; if so, that canned result is returned. Otherwise
 * exchange::play runs the table row for the slot's family. The configuration pair shares
 * slot.configBlock and slot.configLoaded, so a write is refused unless a successful read came
 * first.
 */
#include "terminal/link/identity.h"

#include <array>

#include "terminal/link/dispatch.h"
#include "terminal/link/exchange.h"
#include "vornc.h"
#include "wire/frame.h"

namespace vornc::identity {
namespace {

using dispatch::Family;
using dispatch::Operation;
using exchange::Delivery;
using exchange::Framing;
using exchange::Records;
using exchange::Variant;
using exchange::Variants;
using exchange::Wait;
using namespace wire::request;

constexpr int kFrameHeader = wire::frame::kHeaderLength;
constexpr int kPlainReadLimitMs = 3000;
constexpr int kReplyLimitMs = exchange::kReplyLimitMs;
// The plain-command terminals drop a command that follows the previous one too closely.
constexpr int kBeforePlainCommandMs = 200;
// What the terminals take to store a written block, or to start a reboot.
constexpr int kStorePlainBlockMs = 700;
// The 321 needs 50 ms to store a block, far less than the 700 ms of the plain-command terminals.
constexpr int kStoreType321BlockMs = 50;
constexpr int kAfterRebootMs = 400;
constexpr int kAfterType321RebootMs = 100;
// The 321 assembles its version record before it can answer.
constexpr int kBeforeType321VersionMs = 10;
// The 321's reply is read as a whole 128-byte record; only the first kVersionBytes (8) of it are
// copied to the caller.
constexpr int kType321VersionRecord = 128;

// The series-120, 220 and 320 version request: the reply is not judged, a silent
// terminal gives zeros.
constexpr Variant kPlainGetVersion = {.family = Family::Series120,
                                      .command = {.request = {byte('V'), byte('V'), byte(0)},
                                                  .pause_before_ms = kBeforePlainCommandMs,
                                                  .wait = Wait::DeadlineFirst,
                                                  .reply_length = kVersionBytes,
                                                  .limit_ms = kPlainReadLimitMs},
                                      .delivery = Delivery::Copied};

// One row per family; play picks the row matching the slot's family. The 220 series reuses the
// series-120 row through for_family.
constexpr Variants kGetVersion = {
    kPlainGetVersion,
    {.family = Family::Type122,
     .command = {.request = {byte('V')},
                 .framing = Framing::Crc,
                 .wait = Wait::DataFirst,
                 .reply_length = kFrameHeader + kVersionBytes,
                 .limit_ms = kReplyLimitMs},
     .unanswered = VORN_TIMEOUT,
     .delivery = Delivery::Copied,
     .from = kFrameHeader},
    exchange::for_family(Family::Series220, kPlainGetVersion),
    // The 321 answers with a whole record; the version is its start.
    {.family = Family::Type321,
     .command = {.request = {byte('V')},
                 .pause_sent_ms = kBeforeType321VersionMs,
                 .wait = Wait::DeadlineFirstCountedRecorded,
                 .reply_length = kType321VersionRecord,
                 .limit_ms = kReplyLimitMs,
                 .records = Records::SendFailure},
     .unanswered = VORN_NO_REPLY,
     .delivery = Delivery::Copied},
};
// The build fails unless every family has a row in the table.
static_assert(exchange::covers_the_families(kGetVersion));

// The plain block read cannot tell a silent terminal from an answer: the caller's block
// then keeps what it held. The configuration copy is read with it on every model.
constexpr Variant kPlainGetParam = {.family = Family::Series120,
                                    .command = {.request = {byte('P'), byte('P'), byte(0)},
                                                .wait = Wait::DeadlineFirst,
                                                .reply_length = kParamBytes,
                                                .limit_ms = kPlainReadLimitMs}};

// On the 321 the block is requested with '<' rather than 'P', and an unanswered request yields
// VORN_NO_REPLY. The 122 yields VORN_TIMEOUT and drops the 4-byte frame header as in the version
// read.
constexpr Variants kGetParam = {
    kPlainGetParam,
    {.family = Family::Type122,
     .command = {.request = {byte('P')},
                 .framing = Framing::Crc,
                 .wait = Wait::DataFirst,
                 .reply_length = kFrameHeader + kParamBytes,
                 .limit_ms = kReplyLimitMs},
     .unanswered = VORN_TIMEOUT,
     .delivery = Delivery::Copied,
     .from = kFrameHeader},
    exchange::for_family(Family::Series220, kPlainGetParam),
    {.family = Family::Type321,
     .command = {.request = {byte('<')},
                 .wait = Wait::DeadlineFirstCountedRecorded,
                 .reply_length = kParamBytes,
                 .limit_ms = kReplyLimitMs,
                 .records = Records::SendFailure},
     .unanswered = VORN_NO_REPLY},
};
static_assert(exchange::covers_the_families(kGetParam));

// The plain block write: 'C', the block, a zero byte; nothing is answered.
constexpr Variant kPlainSetParam = {.family = Family::Series120,
                                    .command = {.request = {byte('C'), data(), byte(0)},
                                                .pause_before_ms = kBeforePlainCommandMs,
                                                .pause_after_ms = kStorePlainBlockMs}};

// data() places the caller's 128-byte block in the request. Only the 122 waits for a reply, and
// that reply is just a frame header with no payload. The 321 writes with '>' and waits 50 ms
// afterwards.
constexpr Variants kSetParam = {
    kPlainSetParam,
    {.family = Family::Type122,
     .command = {.request = {byte('C'), data()},
                 .framing = Framing::Crc,
                 .wait = Wait::DataFirst,
                 .reply_length = kFrameHeader,
                 .limit_ms = kReplyLimitMs},
     .unanswered = VORN_TIMEOUT},
    exchange::for_family(Family::Series220, kPlainSetParam),
    {.family = Family::Type321,
     .command = {.request = {byte('>'), data()},
                 .pause_after_ms = kStoreType321BlockMs,
                 .records = Records::SendOutcome}},
};
static_assert(exchange::covers_the_families(kSetParam));

// Types 130, 220 and 320 are not rebooted (their rows are never played).
constexpr Variant kPlainReboot = {.family = Family::Series120,
                                  .command = {.request = {byte('R'), byte('*')},
                                              .pause_before_ms = kBeforePlainCommandMs,
                                              .pause_after_ms = kAfterRebootMs,
                                              .records = Records::SendFailure}};

// A reboot receives nothing; each row only sends and then pauses so the terminal can start
// restarting.
constexpr Variants kReboot = {
    kPlainReboot,
    {.family = Family::Type122,
     .command = {.request = {byte('R'), byte('*')},
                 .framing = Framing::Crc,
                 .pause_after_ms = kAfterRebootMs}},
    exchange::for_family(Family::Series220, kPlainReboot),
    {.family = Family::Type321,
     .command = {.request = {byte('*'), byte('*')},
                 .pause_after_ms = kAfterType321RebootMs,
                 .records = Records::SendFailure}},
};
static_assert(exchange::covers_the_families(kReboot));

// The pointer must address at least kParamBytes (128) bytes; the span covers exactly that many.
std::span<const std::uint8_t> block(const std::uint8_t* params) {
  return {params, static_cast<std::size_t>(kParamBytes)};
}

}  // namespace

// The caller's buffer must hold kVersionBytes (8) bytes. Cells Z, W and U come back at once
// without any traffic, for example 0 for a Z cell.
std::int32_t get_version(TerminalSlot& slot, std::uint8_t* version) {
  if (auto r = dispatch::immediate_result(Operation::GetVersion, *slot.model)) return *r;
  return exchange::play(kGetVersion, slot, {version, static_cast<std::size_t>(kVersionBytes)});
}

// The caller's buffer must hold kParamBytes (128) bytes; on plain models a silent terminal leaves
// it unchanged.
std::int32_t get_param(TerminalSlot& slot, std::uint8_t* params) {
  if (auto r = dispatch::immediate_result(Operation::GetParam, *slot.model)) return *r;
  return exchange::play(kGetParam, slot, {params, static_cast<std::size_t>(kParamBytes)});
}

std::int32_t set_param(TerminalSlot& slot, const std::uint8_t* params) {
  if (auto r = dispatch::immediate_result(Operation::SetParam, *slot.model)) return *r;
  // No reply buffer is passed; the block travels in the request itself.
  return exchange::play(kSetParam, slot, {}, block(params));
}

// Type 122 keeps its configuration copy with the plain commands too.
std::int32_t read_configuration(TerminalSlot& slot) {
  if (auto r = dispatch::immediate_result(Operation::ReadConfiguration, *slot.model)) return *r;
  // Every model that reaches this point uses the plain 'P','P',0 row, including the 122, and reads
  // straight into slot.configBlock.
  const std::int32_t result = exchange::play(kPlainGetParam, slot, slot.configBlock);
  // The flag is set only on VORN_OK, so a failed read leaves any earlier -1 in place and blocks
  // writes.
  if (result == VORN_OK) slot.configLoaded = 1;
  return result;
}

std::int32_t write_configuration(TerminalSlot& slot) {
  if (auto r = dispatch::immediate_result(Operation::WriteConfiguration, *slot.model)) return *r;
  if (slot.configLoaded != 1) return VORN_CONFIG_NOT_LOADED;
  // Cleared before sending: every write needs a fresh read.
  slot.configLoaded = -1;
  return exchange::play(kPlainSetParam, slot, {}, slot.configBlock);
}

std::int32_t reboot(TerminalSlot& slot) {
  if (auto r = dispatch::immediate_result(Operation::Reboot, *slot.model)) return *r;
  // No reply buffer and no payload are passed.
  return exchange::play(kReboot, slot);
}

std::int32_t read_raw_image_flag(TerminalSlot& slot) {
  // The block starts zeroed, so a plain read that reports success without data stores 0 as the
  // flag.
  std::array<std::uint8_t, kParamBytes> block{};
  const std::int32_t r = get_param(slot, block.data());
  // The flag is copied only on success; otherwise the slot keeps its previous value.
  if (r == VORN_OK) slot.rawImageFlag = block[kRawImageFlagAt];
  return r;
}

}  // namespace vornc::identity
