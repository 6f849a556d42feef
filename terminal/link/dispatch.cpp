/*
 * Turns a model's cell for an operation into the result returned without touching the connection;
 * the Plain, Frame and Local cells give nullopt, so the caller runs the operation.
 */
#include "terminal/link/dispatch.h"

#include "terminal/link/models.h"
#include "vornc.h"

namespace vornc::dispatch {

std::optional<std::int32_t> immediate_result(Operation op, const models::Model& model) {
  switch (model.cell(op)) {
    case Cell::NotSupported:
      return VORN_NOT_SUPPORTED;
    case Cell::ReturnsZero:
      return VORN_OK;
    case Cell::NoWatchdog:
      return VORN_NO_SOCKET;
    default:
      return std::nullopt;
  }
}

}  // namespace vornc::dispatch
