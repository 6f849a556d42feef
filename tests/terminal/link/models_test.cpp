// The model table checks every row when it compiles. These cases break good rows in the
// ways a new row could be wrong, and show that the check refuses each of them.
#include "terminal/link/models.h"

#include <gtest/gtest.h>

namespace {

using vornc::dispatch::Cell;
using vornc::dispatch::Operation;
using vornc::dispatch::SocketOperation;
using namespace vornc::models;

// One way to break a good row: a description, the type whose row it starts from, and an edit to a
// copy of that row.
struct Fault {
  const char* what;
  std::int32_t deviceType;  // the good row it starts from
  void (*breaks)(Model&);
};

// This turns an operation into its index in a row's operations array.
constexpr std::size_t at(Operation op) { return static_cast<std::size_t>(op); }

// Each fault changes exactly one field, so a refusal comes from that one change.
const Fault kFaults[] = {
    {"raw chunks short of the image", 120, [](Model& m) { m.image_chunks.chunks = 120; }},
    {"a chunk wholly past the image", 320, [](Model& m) { m.image_chunks.chunks = 76; }},
    {"client chunks past the caller's buffer", 321, [](Model& m) { m.client_chunks.chunks = 101; }},
    {"a capture of another size than the image", 321,
     [](Model& m) { m.image_chunks.chunk_bytes = 768; }},
    {"a picture taken on GG that is not given time", 320, [](Model& m) { m.settle_ms = 0; }},
    {"a settle time without a picture taken on GG", 130, [](Model& m) { m.settle_ms = 100; }},
    {"raw chunks handed out inverted", 120, [](Model& m) { m.sends_inverted = true; }},
    {"a captured picture with nothing to judge it", 320,
     [](Model& m) { m.dark_pixels = std::nullopt; }},
    {"a judged picture the host never captures", 122,
     [](Model& m) { m.dark_pixels = kSensorWindowTest; }},
    {"a dark-pixel test beyond the picture", 321,
     [](Model& m) { m.dark_pixels = kWholePictureTest; }},
    {"strips without a receive buffer", 121, [](Model& m) { m.receiveBuffer = false; }},
    {"a kept picture for a model that captures none", 131,
     [](Model& m) { m.operations[at(Operation::GetImage)] = Cell::Local; }},
    {"an image fetched with no transfer", 130, [](Model& m) { m.transfer = Transfer::None; }},
    {"a client-mode image with no client transfer", 121,
     [](Model& m) {
       m.socket_operations[static_cast<std::size_t>(SocketOperation::TransmitImage)] = Cell::Plain;
     }},
    {"a firmware update with no method", 120, [](Model& m) { m.firmware = FirmwareUpdate::None; }},
    {"a block read at open that is not supported", 1000,
     [](Model& m) { m.opens.reads_raw_image_flag = true; }},
    {"CRC frames outside the 122's family", 121,
     [](Model& m) { m.operations[at(Operation::GetVersion)] = Cell::Frame; }},
    {"a model of no family that runs an operation", 1000,
     [](Model& m) { m.operations[at(Operation::RelayTimer)] = Cell::ReturnsZero; }},
};

TEST(ModelTable, TheRowCheckRefusesEveryKindOfBrokenRow) {
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.what);
    // The row is copied, so the edits leave the table itself untouched.
    Model row = find(fault.deviceType);
    // The row must pass before it is broken, or the refusal would prove nothing.
    ASSERT_TRUE(consistent(row));
    fault.breaks(row);
    EXPECT_FALSE(consistent(row));
  }
}

TEST(ModelTable, TypesOutsideTheTableGetTheRowThatRunsNothing) {
  // These types lie around and between real entries, and include a negative one.
  for (const std::int32_t type : {0, 1, 119, 123, 999, 1001, -321}) {
    SCOPED_TRACE(type);
    const Model& row = find(type);
    // Every unknown type gets the very same object.
    EXPECT_EQ(&row, &kUnknownModel);
    for (const Cell cell : row.operations) EXPECT_EQ(cell, Cell::NotSupported);
    // Even the row that runs nothing reports a 2000-byte image buffer.
    EXPECT_EQ(row.image_buffer_bytes(), 2000U);
  }
}

}  // namespace
