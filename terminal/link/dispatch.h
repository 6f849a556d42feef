// Which terminal models run which operation, and in which framing. The cells of each
// model are in its row of the model table (models.h); an operation asks its row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vornc::models {
struct Model;
}

namespace vornc::dispatch {

// Operations whose behaviour depends on the terminal model.
enum class Operation : std::uint8_t {
  GetVersion,
  GetParam,
  SetParam,
  ReadConfiguration,
  WriteConfiguration,
  Reboot,
  NetworkSetting,  // the twelve get/set operations on the loaded block's network fields
  ActivityWatchdog,
  LedOn,
  LedOff,
  LedTimer,
  RelayTimer,
  InitConfiguration,
  StartupSensor,
  IsFingerPresent,
  IsFingerPresentV2,
  GetImage,
  GetImageV2,
  UpdateFirmware,
  UpdateWeb,
  UpdateFirmwareM3,
  ConvertToBmp24V2,
};
inline constexpr std::size_t kOperationCount =
    static_cast<std::size_t>(Operation::ConvertToBmp24V2) + 1;

// What an operation does on one model.
enum class Cell : std::uint8_t {
  NotSupported,  // returns -3, sends nothing
  ReturnsZero,   // returns 0, sends nothing
  NoWatchdog,    // returns -4, sends nothing
  Plain,         // runs, in plain commands
  Frame,         // runs, in CRC frames
  Local,         // runs on data held in the slot, sends nothing
};

// The protocol families: most operations have a variant per family.
enum class Family : std::uint8_t { Series120, Type122, Series220, Type321, None };
inline constexpr std::size_t kFamilyCount = static_cast<std::size_t>(Family::Type321) + 1;

// The result of an operation that sends nothing on this model, or nullopt when it runs.
std::optional<std::int32_t> immediate_result(Operation op, const models::Model& model);

// Operations on a caller's socket that take the device type as an argument.
enum class SocketOperation : std::uint8_t { TransmitImage, GetImageFromClient, CloseConnection };
inline constexpr std::size_t kSocketOperationCount =
    static_cast<std::size_t>(SocketOperation::CloseConnection) + 1;

// An operation's procedure on each family, where the families differ in more than their
// commands' bytes: a row per family, in the families' order.
template <typename Procedure>
struct FamilyVariant {
  Family family;
  Procedure procedure;  // null where no model of the family runs the operation
};
template <typename Procedure>
using FamilyVariants = FamilyVariant<Procedure>[kFamilyCount];

template <typename Procedure>
constexpr bool covers_the_families(const FamilyVariants<Procedure>& variants) {
  for (std::size_t i = 0; i < kFamilyCount; ++i) {
    if (static_cast<std::size_t>(variants[i].family) != i) return false;
  }
  return true;
}

// The procedure of a family; null for a model of no family.
template <typename Procedure>
Procedure procedure_of(const FamilyVariants<Procedure>& variants, Family family) {
  const auto i = static_cast<std::size_t>(family);
  return i < kFamilyCount ? variants[i].procedure : nullptr;
}

}  // namespace vornc::dispatch
