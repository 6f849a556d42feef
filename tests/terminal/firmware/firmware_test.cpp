// Firmware and web-content updates: the stream, the echoed chunks, the M4 steps and the
// type 321's write and read-back through its data flash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/terminal/firmware/flash_script.h"
#include "vornc.h"

namespace {

using namespace terminal_script;
using namespace flash_script;
using test_support::elapsed_ms;
using test_support::hex;
using test_support::peer_clock_ms;
using test_support::shows_pause;
using FirmwareM3 = TerminalTest;
using EchoUpdate = TerminalTest;
using StreamUpdate = TerminalTest;
using UpdateDispatch = TerminalTest;

// 512 chunks of kChunk bytes (512 × 1024 = 524288), matching the loops of 512 in the echo and
// stream tests.
constexpr std::size_t kImageBytes = 524288;
constexpr std::size_t kChunk = 1024;
// The least time between the call's start and the arrival of the first chunk's first byte, checked
// in the echo test.
constexpr int kAfterBeginMs = 100;
// After a successful type 321 update, the least gap between the last byte of the two-byte start
// command and the call's return. It is also the least time the whole call takes.
constexpr int kAfterUpdateStartMs = 100;
// The pause the stream method keeps before each frame, so 512 frames take at least 2560 ms.
constexpr int kStreamPacingMs = 5;

// The bytes of the open's own parameter read, which the terminal receives first.
std::size_t open_bytes(int type) {
  // Type 122's open takes 6 bytes and types 321, 1000 and 320 none; any other type takes 3, so for
  // 121 the first 3 received bytes are skipped.
  return type == 122 ? 6 : (type == 321 || type == 1000 || type == 320) ? 0 : 3;
}
// What the terminal received after the open.
Bytes after_open(const DevicePeer& terminal, int type) {
  const Bytes all = terminal.received();
  // The clamp makes a terminal that received less than the open's share give an empty result
  // instead of an iterator past the end.
  const std::size_t open = std::min(open_bytes(type), all.size());
  return Bytes(all.begin() + static_cast<std::ptrdiff_t>(open), all.end());
}
// No bounds check: the caller keeps offset + n within b.
Bytes slice(const Bytes& b, std::size_t offset, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(offset),
               b.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

// ---- Type 321: data flash write and read-back ----

struct M3Row {
  std::string name;
  Bytes image;
  // What the terminal sends back for the page at this offset (default: the page).
  std::function<Bytes(std::size_t offset, const Bytes& page)> read_back;
  Bytes length_acknowledgement;
  int result;
};

// The default read-back returns the page unchanged, so the comparison after the writes matches.
Bytes as_stored(std::size_t, const Bytes& page) { return page; }

const std::vector<M3Row>& m3_rows() {
  // Each 600-byte image spans three pages at offsets 0, 256 and 512; the last page holds 600 − 512
  // = 88 bytes.
  static const std::vector<M3Row> rows = {
      {"600 bytes", image_of(600), as_stored, kWriteAcknowledged, 1},
      {"last byte read back differs", image_of(600),
       [](std::size_t offset, const Bytes& page) {
         Bytes b = page;
         // This flips the low bit of the third page's last byte, which is the image's last byte,
         // so only the final comparison differs and the result is 0.
         if (offset == 512) b.back() ^= 0x01;
         return b;
       },
       kWriteAcknowledged, 0},
      // Zeros read back short would equal the zeroed read-back area.
      {"a short read of a zero image", Bytes(600, 0),
       [](std::size_t offset, const Bytes& page) {
         // The last page comes back as 87 of its 88 bytes, which the update must refuse even
         // though every byte it did get is zero.
         return offset == 512 ? slice(page, 0, page.size() - 1) : page;
       },
       kWriteAcknowledged, 0},
      {"length write unacknowledged", image_of(600), as_stored, {'$'}, 0},
  };
  return rows;
}

TEST_F(FirmwareM3, WritesPagesThenLengthReadsBackAndStartsOnlyWhenEqual) {
  vornDisableYellowLED();
  for (const auto& row : m3_rows()) {
    SCOPED_TRACE(row.name);
    const Bytes& image = row.image;
    Bytes expected_traffic;
    DevicePeer terminal;
    const int handle = open_scripted(terminal, 321, [&](DevicePeer& t) {
      for (std::size_t offset = 0; offset < image.size(); offset += 256) {
        const Bytes page = slice(image, offset, std::min<std::size_t>(256, image.size() - offset));
        // A page at image offset o goes to flash address 256 + o; address 0 takes the 4-byte
        // little-endian length after all pages are written.
        const Bytes w = flash_write(static_cast<std::uint32_t>(256 + offset), page);
        t.expect(w).reply(kWriteAcknowledged);
        expected_traffic = concat({expected_traffic, w});
      }
      // The length is written only after every page and before any read-back.
      const Bytes length = flash_write(0, le32(static_cast<std::uint32_t>(image.size())));
      t.expect(length).reply(row.length_acknowledgement);
      expected_traffic = concat({expected_traffic, length});
      for (std::size_t offset = 0; offset < image.size(); offset += 256) {
        const Bytes page = slice(image, offset, std::min<std::size_t>(256, image.size() - offset));
        const Bytes r = flash_read(static_cast<std::uint32_t>(256 + offset), page.size());
        t.expect(r).reply(row.read_back(offset, page));
        expected_traffic = concat({expected_traffic, r});
      }
    });
    ASSERT_GE(handle, 0);
    // Only a successful update ends with the two-byte start command '*', 'U' after the reads.
    if (row.result == 1) expected_traffic = concat({expected_traffic, {'*', 'U'}});

    // peer_clock_ms is the clock that arrival_ms reports on, so the call's start, its end and byte
    // arrivals can be compared.
    const double start = peer_clock_ms();
    EXPECT_EQ(vornUpdateFirmwareM3(handle, image.data(), static_cast<std::uint32_t>(image.size())),
              row.result);
    const double end = peer_clock_ms();
    terminal.finish();
    EXPECT_EQ(hex(terminal.received()), hex(expected_traffic));
    if (row.result == 1) {
      // The terminal starts the new image before anything else may come.
      EXPECT_TRUE(
          shows_pause(end - terminal.arrival_ms(expected_traffic.size() - 1), kAfterUpdateStartMs));
      EXPECT_GE(end - start, kAfterUpdateStartMs);
    }
    vornCloseDevice(handle);
  }
}

// Nothing goes out for an image the read-back could not check, nor on another model.
TEST_F(FirmwareM3, RefusalsSendNothing) {
  struct Refusal {
    std::string name;
    int type;
    bool null_image;
    std::uint32_t length;
    int result;
  };
  // Bad arguments give -1 and type 320 gives -3; in every row the terminal receives no byte at
  // all.
  const std::vector<Refusal> refusals = {
      {"empty", 321, false, 0, -1},
      {"longer than the read-back area", 321, false, 128001, -1},
      {"null image", 321, true, 600, -1},
      {"type 320", 320, false, 600, -3},
  };
  // One buffer, long enough for the longest row, serves every row; each row passes its own length,
  // and the null row passes no buffer.
  const Bytes image(128001, 0x5A);
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    DevicePeer terminal;
    // With an empty script, any byte the library sent would show in received(); no open bytes need
    // stripping, since types 321 and 320 have none.
    const int handle = open_scripted(terminal, r.type, [](DevicePeer&) {});
    EXPECT_EQ(vornUpdateFirmwareM3(handle, r.null_image ? nullptr : image.data(), r.length),
              r.result);
    terminal.finish();
    EXPECT_TRUE(terminal.received().empty()) << hex(terminal.received());
  }
}

// A terminal that stays connected but answers nothing cannot have its image verified:
// two exchanges in a row without a byte end the update with 0, where each further page
// written and read would wait its 2 s in vain. A terminal that still answers, late or in
// part, is taken through the whole update.
struct SilenceRow {
  std::string name;
  Bytes image;
  std::function<void(DevicePeer&, const Bytes& image)> script;
  Bytes traffic;
  int result;
  double least_ms;  // the unanswered waits
};

Bytes page_of(const Bytes& image, std::size_t offset) {
  return slice(image, offset, std::min<std::size_t>(256, image.size() - offset));
}
Bytes page_write(const Bytes& image, std::size_t offset) {
  return flash_write(static_cast<std::uint32_t>(256 + offset), page_of(image, offset));
}
Bytes page_read(const Bytes& image, std::size_t offset) {
  return flash_read(static_cast<std::uint32_t>(256 + offset), page_of(image, offset).size());
}
Bytes length_write(const Bytes& image) {
  return flash_write(0, le32(static_cast<std::uint32_t>(image.size())));
}
// Every page write and read, the length between them.
Bytes whole_update(const Bytes& image) {
  Bytes all;
  for (std::size_t at = 0; at < image.size(); at += 256) all = concat({all, page_write(image, at)});
  all = concat({all, length_write(image)});
  for (std::size_t at = 0; at < image.size(); at += 256) all = concat({all, page_read(image, at)});
  return all;
}

const std::vector<SilenceRow>& silence_rows() {
  // Each unanswered exchange costs one wait of kLimitMs. Two in a row end the update, so a silent
  // terminal takes at least 4000 ms.
  constexpr int kLimitMs = 2000;
  static const Bytes sixteen_pages = image_of(std::size_t{16} * 256);
  static const Bytes three_pages = image_of(600);
  static const std::vector<SilenceRow> rows = {
      {"silent from the first page", sixteen_pages, [](DevicePeer&, const Bytes&) {},
       concat({page_write(sixteen_pages, 0), page_write(sixteen_pages, 256)}), 0, 2 * kLimitMs},
      {"gone after the page writes", three_pages,
       [](DevicePeer& t, const Bytes& image) {
         for (std::size_t at = 0; at < image.size(); at += 256)
           t.expect(page_write(image, at)).reply(kWriteAcknowledged);
         // The length write and the first page read both go unanswered, which makes two silent
         // exchanges in a row, so the second and third page reads never go out.
         t.expect(length_write(image)).expect(page_read(image, 0));
       },
       concat({page_write(three_pages, 0), page_write(three_pages, 256),
               page_write(three_pages, 512), length_write(three_pages), page_read(three_pages, 0)}),
       0, 2 * kLimitMs},
      {"one page write unanswered", three_pages,
       [](DevicePeer& t, const Bytes& image) {
         // One silent page write followed by an answered one does not end the update: the whole
         // update and the start command follow, costing a single 2000 ms wait.
         t.expect(page_write(image, 0));
         for (std::size_t at = 256; at < image.size(); at += 256)
           t.expect(page_write(image, at)).reply(kWriteAcknowledged);
         t.expect(length_write(image)).reply(kWriteAcknowledged);
         for (std::size_t at = 0; at < image.size(); at += 256)
           t.expect(page_read(image, at)).reply(page_of(image, at));
         t.expect({'*', 'U'});
       },
       concat({whole_update(three_pages), {'*', 'U'}}), 1, kLimitMs},
      {"every write answered in part", three_pages,
       [](DevicePeer& t, const Bytes& image) {
         // A one-byte '$' reply counts as an answer, so every exchange is carried through with no
         // wait. The update still returns 0 because no write was acknowledged.
         for (std::size_t at = 0; at < image.size(); at += 256)
           t.expect(page_write(image, at)).reply({'$'});
         t.expect(length_write(image)).reply({'$'});
         for (std::size_t at = 0; at < image.size(); at += 256)
           t.expect(page_read(image, at)).reply(page_of(image, at));
       },
       whole_update(three_pages), 0, 0},
  };
  return rows;
}

TEST_F(FirmwareM3, ATerminalGoneSilentEndsTheUpdateAfterTwoExchangesWithoutAByte) {
  vornDisableYellowLED();
  for (const auto& row : silence_rows()) {
    SCOPED_TRACE(row.name);
    DevicePeer terminal;
    const int handle =
        open_scripted(terminal, 321, [&](DevicePeer& t) { row.script(t, row.image); });
    ASSERT_GE(handle, 0);
    const double took = elapsed_ms([&] {
      EXPECT_EQ(vornUpdateFirmwareM3(handle, row.image.data(),
                                     static_cast<std::uint32_t>(row.image.size())),
                row.result);
    });
    terminal.finish();
    // The 50 ms pause lets a byte sent after the call returned reach the peer before received() is
    // read.
    usleep(50000);  // anything sent after the end would show
    const Bytes received = terminal.received();
    EXPECT_EQ(received.size(), row.traffic.size());
    EXPECT_TRUE(received == row.traffic);
    // The call must last the row's unanswered waits, with 50 ms allowed under their sum.
    EXPECT_GE(took, row.least_ms - 50);
    // Generous for a loaded machine; a wait for every page would take 2 s each.
    EXPECT_LT(took, row.least_ms + 5000);
    vornCloseDevice(handle);
  }
}

// ---- Echo method ----

// The plain echo of chunk n, or the 122's frame around it.
Bytes chunk_request(int type, const Bytes& chunk) {
  // For type 122 each chunk travels inside crc_frame with letter 'U' and comes back inside
  // reply_frame; the other types send 'U' followed by the raw chunk and expect the chunk alone.
  return type == 122 ? crc_frame('U', chunk) : concat({{'U'}, chunk});
}
Bytes chunk_echo(int type, const Bytes& chunk) {
  return type == 122 ? reply_frame('U', chunk) : chunk;
}
// A begin or end command: one letter, framed only for type 122.
Bytes step(int type, std::uint8_t letter) {
  return type == 122 ? crc_frame(letter) : Bytes{letter};
}

struct EchoRow {
  std::string name;
  int type;
  int differing_chunk;  // -1: every echo is the chunk
  int result;
};

TEST_F(EchoUpdate, EveryChunkEchoedAndComparedBetweenBeginAndEnd) {
  // A differing echo ends the update with -1 at that chunk, with no end command after it.
  const std::vector<EchoRow> rows = {
      {"121, all echoed", 121, -1, 1},
      {"122, all echoed", 122, -1, 1},
      {"131, chunk 3 comes back different", 131, 3, -1},
      {"122, chunk 0 comes back different", 122, 0, -1},
  };
  const Bytes image = image_of(kImageBytes);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes expected = step(row.type, 'M');
    DevicePeer terminal;
    const int handle = open_scripted(terminal, row.type, [&](DevicePeer& t) {
      t.expect(step(row.type, 'M'));
      // Only type 122 answers the begin and the end; the other models get no reply to either.
      if (row.type == 122) t.reply(reply_frame('M'));
      for (int i = 0; i < 512; ++i) {
        Bytes chunk = slice(image, i * kChunk, kChunk);
        const Bytes request = chunk_request(row.type, chunk);
        expected = concat({expected, request});
        // The request is built before the flip, so the chunk goes out correct and only byte 512 of
        // its echo differs.
        if (i == row.differing_chunk) chunk[kChunk / 2] ^= 0xFF;
        t.expect(request).reply(chunk_echo(row.type, chunk));
        // The script stops at the differing chunk, so the size comparison below catches any
        // further chunk or end command.
        if (i == row.differing_chunk) return;
      }
      t.expect(step(row.type, 'W'));
      if (row.type == 122) t.reply(reply_frame('W'));
      expected = concat({expected, step(row.type, 'W')});
    });
    ASSERT_GE(handle, 0);
    const double start = peer_clock_ms();
    EXPECT_EQ(vornUpdateFirmware(handle, image.data()), row.result);
    terminal.finish();
    const Bytes received = after_open(terminal, row.type);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    // The first chunk waits for the terminal to be ready after the begin.
    const std::size_t first_chunk = open_bytes(row.type) + step(row.type, 'M').size();
    EXPECT_GE(terminal.arrival_ms(first_chunk) - start, kAfterBeginMs);
  }
}

TEST_F(EchoUpdate, WebContentIn1024ByteChunksAndARemainder) {
  const Bytes content = image_of(2500);
  DevicePeer terminal;
  const int handle = open_scripted(terminal, 121, [&](DevicePeer& t) {
    t.expect({'M'});
    // 2500 = 1024 + 1024 + 452, so the last chunk is shorter and still echoed whole.
    for (const auto& [offset, n] : {std::pair{0, 1024}, {1024, 1024}, {2048, 452}}) {
      const Bytes chunk = slice(content, offset, n);
      t.expect(concat({{'U'}, chunk})).reply(chunk);
    }
    t.expect({'Z'});
  });
  EXPECT_EQ(vornUpdateWEB(handle, content.data(), 2500), 1);
  terminal.finish();
  // 'M', two 1025-byte requests, a 453-byte request and 'Z' make 2505 bytes.
  EXPECT_EQ(after_open(terminal, 121).size(), 1 + 1025 + 1025 + 453 + 1u);
}

// A short echo ends the update at that chunk, without an end command.
TEST_F(EchoUpdate, ShortEchoFails) {
  const Bytes content = image_of(2500);
  DevicePeer terminal;
  const int handle = open_scripted(terminal, 121, [&](DevicePeer& t) {
    t.expect({'M'});
    const Bytes chunk = slice(content, 0, 1024);
    t.expect(concat({{'U'}, chunk})).reply(slice(chunk, 0, 1000));
  });
  EXPECT_EQ(vornUpdateWEB(handle, content.data(), 2500), -1);
  terminal.finish();
  // 'M' and the first 1025-byte request only: the 1000-byte echo stops the update before the
  // second chunk and the end.
  EXPECT_EQ(after_open(terminal, 121).size(), 1 + 1025u);
}

// ---- M4 steps ----

TEST_F(EchoUpdate, M4WithNothingToSendRunsOnlyBeginAndEnd) {
  struct M4Row {
    std::string name;
    int type;
    bool web;
    Bytes sent;
    Bytes reply_to_end;
  };
  // The web end is 'W', 'W' and the firmware end 'W', 'F'. Types 121 and 131 send a plain 'M'
  // begin, type 122 a framed one, though its end stays unframed.
  const std::vector<M4Row> rows = {
      {"web, 121", 121, true, {'M', 'W', 'W'}, {1, 2, 3}},
      {"firmware, 131", 131, false, {'M', 'W', 'F'}, {}},
      {"web, 122", 122, true, concat({crc_frame('M'), {'W', 'W'}}), {1, 2, 3}},
      // The stream models have no begin.
      {"firmware, 220", 220, false, {'W', 'F'}, {}},
      // The end's outcome is kept, not reported.
      {"web, 120, end unanswered", 120, true, {'W', 'W'}, {1}},
  };
  // A length of 0 reads nothing, so one byte is enough room.
  const Bytes any = {0};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DevicePeer terminal;
    const int handle = open_scripted(terminal, row.type, [&](DevicePeer& t) {
      if (row.type == 122) {
        t.expect(crc_frame('M')).reply(reply_frame('M'));
      } else if (row.type == 121 || row.type == 131) {
        t.expect({'M'});
      }
      t.expect(row.web ? Bytes{'W', 'W'} : Bytes{'W', 'F'});
      // When reply_to_end is empty the end gets no reply; the call still returns 1.
      if (!row.reply_to_end.empty()) t.reply(row.reply_to_end);
    });
    const int result = row.web ? vornUpdateWebM4(handle, any.data(), 0)
                               : vornUpdateFirmwareM4(handle, any.data(), 0);
    EXPECT_EQ(result, 1);
    terminal.finish();
    EXPECT_EQ(hex(after_open(terminal, row.type)), hex(row.sent));
  }
}

// A stream model's M4 sends no chunk, whatever the length; a model without the method
// fails at the first chunk.
TEST_F(EchoUpdate, M4ChunksFollowTheModel) {
  const Bytes content = image_of(2500);
  {
    DevicePeer terminal;
    // Type 320 gets the 2500-byte content yet receives only the firmware end.
    const int handle = open_scripted(terminal, 320, [](DevicePeer& t) { t.expect({'W', 'F'}); });
    EXPECT_EQ(vornUpdateFirmwareM4(handle, content.data(), 2500), 1);
    terminal.finish();
  }
  {
    DevicePeer terminal;
    const int handle = open_scripted(terminal, 321, [](DevicePeer&) {});
    // Type 321 returns -1 for the web M4 update and receives nothing.
    EXPECT_EQ(vornUpdateWebM4(handle, content.data(), 2500), -1);
    terminal.finish();
    EXPECT_TRUE(terminal.received().empty());
  }
}

// ---- Stream method ----

TEST_F(StreamUpdate, FramesPacedByTheCallersClock) {
  const Bytes image = image_of(kImageBytes);
  // A stream update is 'F', 0, then 512 frames of 'U', 1024 bytes and 0 (1026 bytes each), then
  // 'W', 0: 2 + 512 × 1026 + 2 bytes.
  Bytes expected = {'F', 0};
  for (int i = 0; i < 512; ++i)
    expected = concat({expected, {'U'}, slice(image, i * kChunk, kChunk), {0}});
  expected = concat({expected, {'W', 0}});
  DevicePeer terminal;
  // The terminal never replies, and the stream method returns 0.
  const int handle = open_scripted(terminal, 130, [&](DevicePeer& t) { t.expect(expected); });
  const double start = peer_clock_ms();
  EXPECT_EQ(vornUpdateFirmware(handle, image.data()), 0);
  const double took = peer_clock_ms() - start;
  terminal.finish();
  EXPECT_TRUE(after_open(terminal, 130) == expected);
  // Frame i goes out after the i pauses before it.
  const std::size_t open = open_bytes(130);
  // Stepping by 37 samples 14 frames (0, 37, …, 481). Frame i starts at open + 2 + i × 1026 and
  // arrives no sooner than i × 5 ms after the start; frame 37, for instance, arrives after at
  // least 185 ms.
  for (int i = 0; i < 512; i += 37) {
    EXPECT_GE(terminal.arrival_ms(open + 2 + static_cast<std::size_t>(i) * 1026) - start,
              i * kStreamPacingMs)
        << "frame " << i;
  }
  // The final byte, the end's 0, comes after all 512 pauses, at least 2560 ms after the start.
  EXPECT_GE(terminal.arrival_ms(open + expected.size() - 1) - start, 512 * kStreamPacingMs);
  EXPECT_GE(took, 512 * kStreamPacingMs);
}

// ---- Dispatch ----

TEST_F(UpdateDispatch, ModelsWithoutTheOperationSendNothing) {
  struct Row {
    std::string name;
    int type;
    std::function<int(int handle, const unsigned char* image)> call;
    int result;
  };
  // Types 321 and 122 without the operation give 0 and type 1000 gives -3. A negative length or a
  // null image gives -1 on a model that has the method.
  const std::vector<Row> rows = {
      {"firmware on 321", 321, vornUpdateFirmware, 0},
      {"firmware on 1000", 1000, vornUpdateFirmware, -3},
      {"web on 122", 122, [](int h, const unsigned char* b) { return vornUpdateWEB(h, b, 2500); },
       0},
      {"web on 321", 321, [](int h, const unsigned char* b) { return vornUpdateWEB(h, b, 2500); },
       0},
      {"web on 1000", 1000, [](int h, const unsigned char* b) { return vornUpdateWEB(h, b, 2500); },
       -3},
      {"web, negative length", 121,
       [](int h, const unsigned char* b) { return vornUpdateWEB(h, b, -1); }, -1},
      {"M4, negative length", 121,
       [](int h, const unsigned char* b) { return vornUpdateFirmwareM4(h, b, -1); }, -1},
      {"firmware, null image", 121,
       [](int h, const unsigned char*) { return vornUpdateFirmware(h, nullptr); }, -1},
  };
  // A full-sized image, so no call can read past the buffer whatever it accepts.
  const Bytes image(kImageBytes, 0x33);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DevicePeer terminal;
    const int handle = open_scripted(terminal, row.type, [](DevicePeer&) {});
    EXPECT_EQ(row.call(handle, image.data()), row.result);
    terminal.finish();
    // The open's bytes are stripped first, because types 121 and 122 receive some during the open.
    EXPECT_TRUE(after_open(terminal, row.type).empty()) << hex(terminal.received());
  }
}

}  // namespace
