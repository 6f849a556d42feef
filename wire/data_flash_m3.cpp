#include "wire/data_flash_m3.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/byte_order.h"

namespace wire::data_flash_m3 {

UpdateEnd update_firmware(const Link& link, std::span<const std::uint8_t> image) {
  const auto page = [&](std::size_t offset) {
    return image.subspan(offset, std::min(kPageBytes, image.size() - offset));
  };
  const auto address = [](std::size_t offset) {
    return kImageAddress + static_cast<std::uint32_t>(offset);
  };
  std::array<std::uint8_t, kWriteReplyBytes> acknowledgement{};
  const auto write = [&](std::uint32_t at, std::span<const std::uint8_t> block) {
    return run(kWriteBlock, link, args(at, block.size()), acknowledgement, block);
  };
  SilenceCount silence;

  // A failed page write shows in the read-back, so its acknowledgement is not needed.
  for (std::size_t offset = 0; offset < image.size(); offset += kPageBytes) {
    if (silence.gone_after(write(address(offset), page(offset)))) return UpdateEnd::NotVerified;
  }
  // The length is not read back: its acknowledgement is the only sign it arrived.
  std::array<std::uint8_t, 4> length{};
  byte_order::store_le32(length.data(), static_cast<std::uint32_t>(image.size()));
  const Outcome length_written = write(kLengthAddress, length);
  if (silence.gone_after(length_written)) return UpdateEnd::NotVerified;
  bool confirmed = length_written.whole();

  // A read that failed must not pass for an equal page.
  std::vector<std::uint8_t> read_back(image.size());
  for (std::size_t offset = 0; offset < image.size(); offset += kPageBytes) {
    const auto into = std::span(read_back).subspan(offset, page(offset).size());
    const Outcome o = run(kReadBlock, link, args(address(offset), into.size()), into);
    if (silence.gone_after(o)) return UpdateEnd::NotVerified;
    confirmed &= o.whole();
  }
  if (!confirmed || !std::equal(read_back.begin(), read_back.end(), image.begin())) {
    return UpdateEnd::NotVerified;
  }
  run(kUpdateStart, link);
  return UpdateEnd::Started;
}

}  // namespace wire::data_flash_m3
