// Templates whose bytes say whose they are: a template read back for the wrong finger, or
// half written, shows.
#pragma once

#include <cstdint>

#include "service/site/model.h"

namespace accessd::testing {

inline Template template_for(std::int64_t seed) {
  Template bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(seed * 31 + static_cast<std::int64_t>(i) * 7);
  }
  return bytes;
}

}  // namespace accessd::testing
