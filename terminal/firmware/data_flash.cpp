/*
 * Sends the type 321's flash queries and sensor register writes as commands looked up in two
 * tables. query and set_registers each pick their row by the enum's value, run it on the slot
 * through exchange::run, and pass the outcome to exchange::result with VORN_NO_REPLY, returning
 * that code unchanged.
 */
#include "terminal/firmware/data_flash.h"

#include <array>

#include "terminal/link/exchange.h"
#include "vornc.h"
#include "wire/data_flash_m3.h"

namespace vornc::data_flash {
namespace {

using exchange::Command;
using exchange::Wait;
using namespace wire::request;

struct QueryRow {
  Query which;
  Command command;
};
// query indexes this table by the Query's value, so row i must hold enumerator i; the
// static_assert below guards that order.
constexpr QueryRow kQueries[] = {
    {Query::ReadStatus, wire::data_flash_m3::kReadStatus},
    {Query::SetPowerOf2, wire::data_flash_m3::kSetPowerOf2},
};
static_assert(wire::indexed_by(kQueries, &QueryRow::which, Query::SetPowerOf2));

// Arguments 0..2: the first, second and third value. The sensor takes the second first.
constexpr Command registers(int second_byte) {
  return {.request = {byte('N'), byte(second_byte), low8(1), low8(0), low8(2)},
          .locked = true,
          .wait = Wait::DeadlineFirstCountedRecorded,
          .reply_length = 1,
          .limit_ms = exchange::kReplyLimitMs};
}

struct RegistersRow {
  Registers where;
  Command command;
};
// Both rows send 'N', then 0 or 'W', then the three values in the order registers() sets.
constexpr RegistersRow kRegisters[] = {
    {Registers::Running, registers(0)},
    {Registers::Stored, registers('W')},
};
static_assert(wire::indexed_by(kRegisters, &RegistersRow::where, Registers::Stored));

// Where the status byte sits in a query's reply.
constexpr std::size_t kStatusByte = 2;

}  // namespace

std::int32_t query(TerminalSlot& slot, Query which, std::uint8_t* status) {
  std::array<std::uint8_t, wire::data_flash_m3::kStatusReplyBytes> reply{};
  const auto& row = kQueries[static_cast<std::size_t>(which)];
  const std::int32_t r =
      exchange::result(exchange::run(row.command, slot, {}, reply), VORN_NO_REPLY);
  // *status is written only on VORN_OK; on any other result it keeps what it held, and the pointer
  // is not dereferenced.
  if (r == VORN_OK) *status = reply[kStatusByte];
  return r;
}

std::int32_t set_registers(TerminalSlot& slot, Registers where, std::int32_t first,
                           std::int32_t second, std::int32_t third) {
  std::array<std::uint8_t, 1> acknowledgement{};
  const auto& row = kRegisters[static_cast<std::size_t>(where)];
  return exchange::result(
      exchange::run(row.command, slot, args(first, second, third), acknowledgement), VORN_NO_REPLY);
}

}  // namespace vornc::data_flash
