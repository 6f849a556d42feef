// What an image fetch costs beyond its round trips: each model's transfer against a
// loopback terminal that answers every request at once, next to the bare round trips of
// the same requests and replies on a plain blocking socket. A transfer is one request
// per chunk, so (fetch - bare) / chunks is what the library adds per chunk.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "vornc.h"

namespace {

constexpr std::size_t kChunk = 1024;
constexpr std::size_t kFrameHeader = 6;
constexpr std::size_t kClientChunk321 = 768;

// A terminal that answers each request the image paths send, at once: "TT" and 'D' with
// a chunk, "PP" with a parameter block (raw-image flag as asked), 'I' and 'S' with an
// acknowledgement (not in client mode), a type 122 frame with a reply frame of its letter.
class ImageTerminal {
 public:
  ImageTerminal(std::uint8_t raw_image_flag, std::size_t d_chunk, bool acknowledges = true)
      : raw_image_flag_(raw_image_flag), d_chunk_(d_chunk), acknowledges_(acknowledges) {
    client_ = test_support::connect_loopback(listener_.port());
    if (client_ >= 0) {
      const int one = 1;
      ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      thread_ = std::thread([this] { serve(); });
    }
  }
  ~ImageTerminal() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ImageTerminal(const ImageTerminal&) = delete;
  ImageTerminal& operator=(const ImageTerminal&) = delete;

  // The application's end of the connection (blocking, as accepted).
  int client() const { return client_; }

 private:
  void serve() {
    const int c = ::accept(listener_.fd(), nullptr, nullptr);
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<std::uint8_t> pending;
    std::array<std::uint8_t, 4096> in{};
    while (!stopping_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t got = ::recv(c, in.data(), in.size(), 0);
      if (got <= 0) break;
      pending.insert(pending.end(), in.begin(), in.begin() + got);
      std::size_t used = 0;
      while (used < pending.size()) {
        const std::size_t n = answer(c, pending.data() + used, pending.size() - used);
        if (n == 0) break;
        used += n;
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    }
    ::close(c);
  }

  // Answers the request at the front of `bytes`; the bytes it took, 0 when incomplete.
  std::size_t answer(int c, const std::uint8_t* bytes, std::size_t available) {
    switch (bytes[0]) {
      case 'T':
        if (available < 3) return 0;
        send(c, kChunk);
        return 3;
      case 'P':
        if (available < 3) return 0;
        send(c, 128, raw_image_flag_);
        return 3;
      case 'D':
        send(c, d_chunk_);
        return 1;
      case 'I':
      case 'S':
        if (acknowledges_) send(c, 1);
        return 1;
      case '*':
        if (available < kFrameHeader) return 0;
        send(c,
             kFrameHeader + (bytes[1] == 'T'   ? kChunk
                             : bytes[1] == 'P' ? 128
                                               : 0),
             raw_image_flag_);
        return kFrameHeader;
      default:
        return 1;
    }
  }

  static void send(int c, std::size_t n, std::uint8_t fill = 0x5A) {
    std::vector<std::uint8_t> reply(n, fill);
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  test_support::Listener listener_;
  std::uint8_t raw_image_flag_;
  std::size_t d_chunk_;
  bool acknowledges_;
  int client_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The floor: `chunks` round trips of a request and a whole chunk on a blocking socket.
void BM_Bare(benchmark::State& state) {
  const auto chunks = static_cast<int>(state.range(0));
  const auto chunk = static_cast<std::size_t>(state.range(1));
  const std::size_t request = chunk == kChunk ? 3 : 1;
  ImageTerminal terminal(1, chunk);
  const int s = terminal.client();
  const std::array<std::uint8_t, 3> tt = {'T', 'T', 0};
  const std::uint8_t d = 'D';
  std::vector<std::uint8_t> reply(chunk);
  for (auto _ : state) {
    for (int i = 0; i < chunks; ++i) {
      ::send(s, request == 3 ? tt.data() : &d, request, 0);
      std::size_t got = 0;
      while (got < chunk) {
        const ssize_t r = ::recv(s, reply.data() + got, chunk - got, 0);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
    }
    benchmark::DoNotOptimize(reply);
  }
  ::close(s);
  state.counters["chunks"] = chunks;
}
BENCHMARK(BM_Bare)
    ->Args({75, kChunk})
    ->Args({96, kChunk})
    ->Args({121, kChunk})
    ->Args({478, kChunk})
    ->Args({100, kClientChunk321})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

using Fetch = int32_t (*)(int32_t, unsigned char*);

// One model's fetch on a handle opened on the stand-in's connection.
void fetch(benchmark::State& state, int type, std::uint8_t raw_image_flag, Fetch get, int chunks) {
  vornDisableYellowLED();
  ImageTerminal terminal(raw_image_flag, kChunk);
  const int handle = vornOpenDeviceBySocket(type, terminal.client());
  std::vector<unsigned char> image(static_cast<std::size_t>(vornGetWidth(handle)) *
                                   static_cast<std::size_t>(vornGetHeight(handle)));
  for (auto _ : state) {
    if (get(handle, image.data()) != 0) state.SkipWithError("the fetch failed");
  }
  vornCloseDevice(handle);
  vornEnableYellowLED();
  state.counters["chunks"] = chunks;
}

void BM_GetImage_Raw121(benchmark::State& s) { fetch(s, 121, 1, vornGetImage, 121); }
void BM_GetImage_Strips121(benchmark::State& s) { fetch(s, 121, 0, vornGetImage, 478); }
void BM_GetImage_Framed122(benchmark::State& s) { fetch(s, 122, 1, vornGetImage, 121); }
void BM_GetImage_Type130(benchmark::State& s) { fetch(s, 130, 1, vornGetImage, 121); }
void BM_GetImageV2_Type220(benchmark::State& s) { fetch(s, 220, 1, vornGetImageV2, 96); }
void BM_GetImageV2_Type320(benchmark::State& s) { fetch(s, 320, 1, vornGetImageV2, 75); }
void BM_GetImageV2_Type321(benchmark::State& s) { fetch(s, 321, 1, vornGetImageV2, 75); }
BENCHMARK(BM_GetImage_Raw121)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GetImage_Strips121)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GetImage_Framed122)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GetImage_Type130)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GetImageV2_Type220)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GetImageV2_Type320)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GetImageV2_Type321)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A client-mode 321 on the application's own (blocking) socket.
void BM_TransmitImage_Client321(benchmark::State& state) {
  ImageTerminal terminal(1, kClientChunk321, false);
  std::vector<unsigned char> image(76800);
  for (auto _ : state) {
    if (vornTransmitImage(321, terminal.client(), image.data()) != 0) {
      state.SkipWithError("the transfer failed");
    }
  }
  ::close(terminal.client());
  state.counters["chunks"] = 100;
}
BENCHMARK(BM_TransmitImage_Client321)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
