// The on-device user and template store of the emulated type 321 terminal.
//
// '#' packets steer template transfers: 0 begins one, data blocks ('#' 1 and 1024 bytes)
// follow and are echoed, 2 ends a write, 3 deletes the stored template, 4 and 5 select the
// stored template or the one in working memory for reading, which "GG" starts and every
// "TT" continues by one block. '$' commands manage users and the copy kept in flash.
#include <algorithm>
#include <chrono>
#include <string>

#include "emulators/terminal/commands.h"
#include "emulators/terminal/link.h"
#include "emulators/terminal/state.h"

namespace emulator::terminal::store {
namespace {

// One data block: the payload of '#' 1, each "TT" answer, and each half of the fingerprint code.
constexpr std::size_t kBlockBytes = 1024;
// Size of a template made on the device. It fits in one block, so its second "TT" block is all
// zeros.
constexpr std::size_t kTemplateBytes = 828;
constexpr std::size_t kRecognitionBytes = 128;
constexpr std::size_t kFpCodeBytes = 2048;
// Saving the store takes the flash a while, loading it less; the hosts wait up to 15 and
// 5 seconds.
constexpr Milliseconds kSaveBusy{300};
// These busy times go to reply together with the answer.
constexpr Milliseconds kLoadBusy{100};

// Reply status bytes of the '$' commands.
constexpr std::uint8_t kDone = 0;
// A user number not in users, for modify, delete and templates delete.
constexpr std::uint8_t kNoSuchUser = 1;
// Every number from 1 to 255 is taken.
constexpr std::uint8_t kStoreFull = 2;

// '#' sub-commands.
enum Packet : std::uint8_t {
  // The values are the second byte of the '#' packet as it arrives.
  kBegin = 0,
  kBlock = 1,
  kEndWrite = 2,
  kDelete = 3,
  kSelectStored = 4,
  kSelectWorking = 5
};

// Decimal text for the trace strings.
std::string number(int n) { return std::to_string(n); }

// Stops at the first zero byte; a name whose 15 bytes are all non-zero gives 15 characters.
std::string text_of(const std::array<std::uint8_t, 15>& field) {
  std::string text;
  for (std::uint8_t c : field) {
    if (c == 0) break;
    text += static_cast<char>(c);
  }
  return text;
}

// name1 comes from request bytes 3 to 17 and name2 from bytes 18 to 32, so the request must hold
// at least 33 bytes.
void read_names(const Request& r, StoreUser& user) {
  std::copy_n(r.bytes.begin() + 3, user.name1.size(), user.name1.begin());
  std::copy_n(r.bytes.begin() + 18, user.name2.size(), user.name2.begin());
}

// Always 1024 bytes, zero-filled past the data. With 828 bytes of data, index 0 copies 828 bytes
// and adds 196 zeros; index 1 starts at 1024, past the end, and gives all zeros.
Bytes block_of(const Bytes& data, std::size_t index) {
  Bytes block(kBlockBytes, 0);
  const std::size_t from = index * kBlockBytes;
  if (from < data.size()) {
    const std::size_t n = std::min(kBlockBytes, data.size() - from);
    std::copy_n(data.begin() + static_cast<long>(from), n, block.begin());
  }
  return block;
}

// Every '$' answer is four bytes: '$', the command byte echoed, the user, the status.
void answer(const Request& r, std::string_view name, std::uint8_t user, std::uint8_t status,
            Milliseconds busy = {}) {
  r.link.reply(name, {'$', r.bytes[1], user, status}, busy);
}

}  // namespace

// "TT" counts as a 3-byte command only once '#' 4 or 5 has selected a template; before that, a
// pending "TT" is not this command.
std::size_t template_read_length(std::span<const std::uint8_t> /*pending*/,
                                 const TerminalState& state) {
  return state.link.store.reading == Store::Reading::kNone ? kNotThisCommand : 3;
}

// Deterministic filler. With argument 2 and user 1, start is 2*7 + 1*13 = 27, so made[0] = 27,
// made[1] = 58, and made[9] = (27 + 279) & 0xFF = 50.
Bytes made_template(std::uint8_t argument, std::uint8_t user) {
  Bytes made(kTemplateBytes, 0);
  const std::size_t start = std::size_t{argument} * 7 + std::size_t{user} * 13;
  for (std::size_t i = 0; i < made.size(); ++i) {
    made[i] = static_cast<std::uint8_t>((start + i * 31) & 0xFF);
  }
  return made;
}

// Sub-command 1 is not handled in this switch; a '#' 1 that reaches it falls to default and is
// reported as ignored.
std::string packet(const Request& r) {
  Store& s = r.state.link.store;
  const std::uint8_t sub = r.bytes[1];
  switch (sub) {
    case kBegin:
      // Begin discards any earlier partial transfer.
      s.transfer.clear();
      s.transfer_open = true;
      return "begin transfer";
    case kEndWrite:
      if (!s.transfer_open) return "end write, no transfer";
      s.transfer_open = false;
      // The stored template is replaced. It is also added to the current user's templates, but
      // only if that user still exists. With current_user 0 or a deleted user, only
      // stored_template changes.
      s.stored_template = s.transfer;
      if (auto user = s.users.find(s.current_user); user != s.users.end()) {
        user->second.templates.push_back(s.stored_template);
      }
      return "end write, " + number(static_cast<int>(s.stored_template.size())) + " bytes stored";
    case kDelete:
      // Clears stored_template whatever byte 2 says; the templates kept by users stay as they are.
      s.stored_template.clear();
      return "delete template " + number(r.bytes[2]);
    case kSelectStored:
      s.reading = Store::Reading::kStored;
      // Selecting rewinds the read, so the next "TT" answers block 0.
      s.read_block = 0;
      return "select stored template";
    case kSelectWorking:
      s.reading = Store::Reading::kWorking;
      s.read_block = 0;
      return "select working template";
    default:
      return "sub-command " + number(sub) + " ignored";
  }
}

std::string data_block(const Request& r) {
  Store& s = r.state.link.store;
  // Takes the 1024 bytes after '#' and 1; the request must hold 1026 bytes. The block is echoed
  // even when no transfer is open, and then it is not kept.
  const auto data = r.bytes.subspan(2, kBlockBytes);
  if (s.transfer_open) s.transfer.insert(s.transfer.end(), data.begin(), data.end());
  r.link.reply("TemplateBlock", Bytes(data.begin(), data.end()));
  // Counts whole blocks received so far; after two blocks this gives 2.
  return "block " + number(static_cast<int>(s.transfer.size() / kBlockBytes)) +
         (s.transfer_open ? "" : ", no transfer");
}

std::string template_get(const Request& r) {
  // "GG" only rewinds; the template it reads is the one '#' 4 or 5 selected.
  r.state.link.store.read_block = 0;
  return "start";
}

std::string template_chunk(const Request& r) {
  Store& s = r.state.link.store;
  // Only kWorking reads the working template; kStored and kNone both read the stored one.
  const Bytes& source =
      s.reading == Store::Reading::kWorking ? s.working_template : s.stored_template;
  // Post-increment: the first "TT" after "GG" answers block 0, the next one block 1.
  const std::size_t index = s.read_block++;
  r.link.reply(kTemplateChunk, block_of(source, index));
  return "block " + number(static_cast<int>(index));
}

std::string load(const Request& r) {
  Store& s = r.state.link.store;
  // The users come back from the flash copy; the user byte of the answer carries the user count.
  s.users = s.saved;
  answer(r, "StoreLoad", static_cast<std::uint8_t>(s.users.size()), kDone, kLoadBusy);
  return number(static_cast<int>(s.users.size())) + " users";
}

std::string save(const Request& r) {
  Store& s = r.state.link.store;
  s.saved = s.users;
  // Unlike the other '$' answers, this one is only the two bytes '$' and the command.
  r.link.reply("StoreSave", {'$', r.bytes[1]}, kSaveBusy);
  return number(static_cast<int>(s.users.size())) + " users";
}

std::string create_template(const Request& r) {
  Store& s = r.state.link.store;
  // The working template is made at once from the argument and current_user; "TT" reads it after
  // '#' 5, and fp_code reads it too.
  s.creating = true;
  s.creating_argument = r.bytes[2];
  s.working_template = made_template(r.bytes[2], s.current_user);
  return "argument " + number(r.bytes[2]);
}

std::string stop_create_template(const Request& r) {
  r.state.link.store.creating = false;
  return {};
}

// A number that is free or taken decides: a free one is kept, otherwise the lowest free
// number (1 and up) is given.
std::string user_create(const Request& r) {
  Store& s = r.state.link.store;
  std::uint8_t number_given = r.bytes[2];
  // Zero or a taken number asks for the lowest free one. With users {1, 2, 4}, a request for 2
  // gets 3. If all 255 numbers are taken, the search leaves 0, which means the store is full.
  if (number_given == 0 || s.users.contains(number_given)) {
    number_given = 0;
    for (int n = 1; n <= 255; ++n) {
      if (!s.users.contains(static_cast<std::uint8_t>(n))) {
        number_given = static_cast<std::uint8_t>(n);
        break;
      }
    }
  }
  if (number_given == 0) {
    answer(r, "UserCreate", 0, kStoreFull);
    return "store full";
  }
  // The number is free here, so this always creates a new user with no templates.
  StoreUser& user = s.users[number_given];
  read_names(r, user);
  // The template of a later end write goes to this user.
  s.current_user = number_given;
  answer(r, "UserCreate", number_given, kDone);
  return "user " + number(number_given) + " \"" + text_of(user.name1) + "\" \"" +
         text_of(user.name2) + "\"";
}

std::string user_modify(const Request& r) {
  Store& s = r.state.link.store;
  const std::uint8_t number_given = r.bytes[2];
  // Only the names change; the user's templates are kept.
  auto user = s.users.find(number_given);
  if (user == s.users.end()) {
    answer(r, "UserModify", number_given, kNoSuchUser);
    return "user " + number(number_given) + " unknown";
  }
  read_names(r, user->second);
  s.current_user = number_given;
  answer(r, "UserModify", number_given, kDone);
  return "user " + number(number_given) + " \"" + text_of(user->second.name1) + "\" \"" +
         text_of(user->second.name2) + "\"";
}

std::string user_delete(const Request& r) {
  Store& s = r.state.link.store;
  const std::uint8_t number_given = r.bytes[2];
  // current_user is not reset here, so after the current user is deleted, an end write updates
  // only stored_template.
  const bool known = s.users.erase(number_given) != 0;
  answer(r, "UserDelete", number_given, known ? kDone : kNoSuchUser);
  return "user " + number(number_given) + (known ? "" : " unknown");
}

std::string templates_delete(const Request& r) {
  Store& s = r.state.link.store;
  const std::uint8_t number_given = r.bytes[2];
  auto user = s.users.find(number_given);
  // Clears only the templates; the user and the names stay.
  if (user != s.users.end()) user->second.templates.clear();
  answer(r, "TemplatesDelete", number_given, user != s.users.end() ? kDone : kNoSuchUser);
  return "user " + number(number_given);
}

// The recognition result: the user recognised (0: none), whether one was, zeros.
std::string recognition_id(const Request& r) {
  // Nothing in these commands sets recognised_user; it is answered as it stands.
  const std::uint8_t user = r.state.link.store.recognised_user;
  Bytes result(kRecognitionBytes, 0);
  result[0] = user;
  result[1] = user != 0 ? 1 : 0;
  r.link.reply("RecognitionID", std::move(result));
  return "user " + number(user);
}

// The fingerprint code: the template in working memory, zero-filled to 2048 bytes, in two
// halves behind 'H' and the half's digit.
std::string fp_code(const Request& r) {
  // Any digit other than '1' selects the second half. A 828-byte working template gives bytes 0 to
  // 827 plus zeros for '1', and 1024 zeros for the other half.
  const std::size_t half = r.bytes[1] == '1' ? 0 : 1;
  Bytes code = r.state.link.store.working_template;
  code.resize(kFpCodeBytes, 0);
  // The answer echoes the two request bytes and then 1024 code bytes: 1026 bytes in all.
  Bytes answer_bytes{r.bytes[0], r.bytes[1]};
  const auto from = code.begin() + static_cast<long>(half * kBlockBytes);
  answer_bytes.insert(answer_bytes.end(), from, from + static_cast<long>(kBlockBytes));
  r.link.reply("FPCode", std::move(answer_bytes));
  return "half " + number(static_cast<int>(half + 1));
}

}  // namespace emulator::terminal::store
