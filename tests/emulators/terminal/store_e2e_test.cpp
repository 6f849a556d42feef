// The on-device user and template store of the emulated type 321 terminal, through the
// library's store operations.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "emulators/terminal/link.h"
#include "tests/emulators/terminal/terminal_fixture.h"

namespace {

using emulator::Bytes;
using terminal_test::TerminalRig;
using terminal_test::TerminalState;

// Reads a 15-byte name field up to its first zero; a full field with no zero gives all 15
// characters.
std::string field_text(const std::array<std::uint8_t, 15>& field) {
  std::string text;
  for (std::uint8_t c : field) {
    if (c == 0) break;
    text += static_cast<char>(c);
  }
  return text;
}

TEST(Store, UsersAreCreatedModifiedDeletedSavedAndLoaded) {
  TerminalRig rig(321);
  const int h = rig.handle();
  // Number 7 is asked for; the call writes back the number it actually used.
  unsigned char user = 7;
  ASSERT_EQ(vornCreateUserInNESK(h, &user, "Maximilian-Alexander", "Ode"), 0);
  EXPECT_EQ(user, 7);
  unsigned char taken = 7;
  ASSERT_EQ(vornCreateUserInNESK(h, &taken, "Second", "User"), 0);
  EXPECT_EQ(taken, 1) << "a number in use is replaced by the lowest free one";
  auto users = rig.state([](TerminalState& s) { return s.link.store.users; });
  ASSERT_EQ(users.count(7), 1u);
  // "Maximilian-Alexander" has 20 characters; the first 15, up to "Alex", are kept.
  EXPECT_EQ(field_text(users[7].name1), "Maximilian-Alex") << "15 characters, no terminating zero";
  EXPECT_EQ(field_text(users[7].name2), "Ode");

  unsigned char same = 7;
  ASSERT_EQ(vornModifyUserInNESK(h, &same, "Max", "Ode-Lund"), 0);
  EXPECT_EQ(same, 7);
  users = rig.state([](TerminalState& s) { return s.link.store.users; });
  EXPECT_EQ(field_text(users[7].name1), "Max");
  EXPECT_EQ(field_text(users[7].name2), "Ode-Lund");

  // Saving before the delete is what lets the load bring user 7 back next to user 1, making the
  // count 2.
  ASSERT_EQ(vornSaveDataToFlashInNESK(h), 0);
  ASSERT_EQ(vornDeleteUserInNESK(h, 7), 0);
  EXPECT_EQ(rig.state([](TerminalState& s) { return s.link.store.users.count(7); }), 0u);
  ASSERT_EQ(vornLoadDataFromFlashInNESK(h), 0);
  EXPECT_EQ(rig.state([](TerminalState& s) { return s.link.store.users.size(); }), 2u)
      << "both users come back from flash";
}

// A template written block by block is stored with the user last named, and read back;
// one made on the device is read from working memory and as the fingerprint code.
TEST(Store, TemplatesWrittenMadeReadAndDeleted) {
  TerminalRig rig(321);
  const int h = rig.handle();
  unsigned char user = 4;
  ASSERT_EQ(vornCreateUserInNESK(h, &user, "Ann", ""), 0);

  // A value that changes byte to byte, so a block stored out of order or shifted would not compare
  // equal.
  std::vector<unsigned char> written(1500);
  for (std::size_t i = 0; i < written.size(); ++i)
    written[i] = static_cast<unsigned char>(i * 7 + 1);
  ASSERT_EQ(vornWriteTemplateToNESK(h, written.data(), static_cast<int>(written.size())), 0);
  const Bytes stored = rig.state([](TerminalState& s) { return s.link.store.stored_template; });
  // 2048 bytes for two blocks means 1024 per block: 1500 fills the first and 476 of the second,
  // the rest zeros.
  ASSERT_EQ(stored.size(), 2048u) << "two blocks, the second filled up with zeros";
  EXPECT_TRUE(std::equal(written.begin(), written.end(), stored.begin()));
  // The template goes to user 4, the user created last.
  EXPECT_EQ(rig.state([](TerminalState& s) { return s.link.store.users[4].templates.size(); }), 1u);

  std::vector<unsigned char> read(written.size(), 0);
  ASSERT_EQ(vornReadTemplateFromNESK(h, read.data(), static_cast<int>(read.size())), 0);
  EXPECT_EQ(read, written);

  // This call returns 1, not 0; its effect arrives after the return, hence the wait on creating.
  ASSERT_EQ(vornCreateTemplateInNESK(h, 3), 1);
  EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.store.creating; }));
  // The arguments are the 3 passed to the create call and the user number 4.
  const Bytes made = emulator::terminal::store::made_template(3, 4);
  std::vector<unsigned char> working(made.size(), 0);
  ASSERT_EQ(vornReadTemplateFromMemoryNESK(h, working.data(), static_cast<int>(working.size())), 0);
  EXPECT_TRUE(std::equal(made.begin(), made.end(), working.begin()));
  // Filled with 0xEE so the check below proves the bytes past the template were written as zeros,
  // not left untouched.
  std::vector<unsigned char> code(2048, 0xEE);
  ASSERT_EQ(vornGetFPCode(h, code.data()), 0);
  EXPECT_TRUE(std::equal(made.begin(), made.end(), code.begin()));
  EXPECT_TRUE(std::all_of(code.begin() + static_cast<long>(made.size()), code.end(),
                          [](unsigned char b) { return b == 0; }));
  ASSERT_EQ(vornStopCreateTemplateInNESK(h), 1);
  EXPECT_TRUE(rig.eventually([](TerminalState& s) { return !s.link.store.creating; }));

  // Deleting the user's templates empties its list; vornDeleteTemplateInNESK then empties
  // stored_template.
  ASSERT_EQ(vornDeleteTemplatesOfUserInNESK(h, 4), 0);
  EXPECT_EQ(rig.state([](TerminalState& s) { return s.link.store.users[4].templates.size(); }), 0u);
  ASSERT_EQ(vornDeleteTemplateInNESK(h), 0);
  EXPECT_TRUE(rig.state([](TerminalState& s) { return s.link.store.stored_template.empty(); }));
}

TEST(Store, RecognitionResultNamesTheUser) {
  TerminalRig rig(321);
  std::array<unsigned char, 128> result{};
  // The call answers 1 even before anyone is recognised, with a zero user number.
  ASSERT_EQ(vornGetRecognitionID(rig.handle(), result.data()), 1);
  EXPECT_EQ(result[0], 0) << "nobody yet";
  // The control line sets the recognised user; the result then holds 9 followed by 1.
  EXPECT_EQ(rig.control("recognise 9"), "ok\n");
  ASSERT_EQ(vornGetRecognitionID(rig.handle(), result.data()), 1);
  EXPECT_EQ(result[0], 9);
  EXPECT_EQ(result[1], 1);
  // A packet the store does not know is taken and ignored.
  EXPECT_EQ(vornSendCommand(rig.handle(), 9, 1), 0);
  EXPECT_EQ(rig.commands().back(), "StoreCommand");
}

}  // namespace
