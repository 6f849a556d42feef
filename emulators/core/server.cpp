#include "emulators/core/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "emulators/core/control.h"
#include "emulators/core/faults.h"
#include "emulators/core/request_buffer.h"
#include "emulators/core/trace.h"

namespace emulator {
namespace {

// The device's own clock: calendars, timers and finger scripts move in steps this small.
constexpr Milliseconds tick_interval{5};
// An outgoing connection (client mode) to a server that does not answer is given up
// after this long; the loop stands still meanwhile, so it is short.
constexpr Milliseconds connect_timeout{1000};
// While a rebooted device's port cannot be bound again (someone else took it), retry at
// this pace.
constexpr Milliseconds rebind_retry{100};
constexpr int listen_backlog = 16;
// The most read from one client in one round of the loop: a client that sends without a
// pause takes its turn like the others, and the control port and a stop come between.
constexpr std::size_t read_chunk = std::size_t{64} * 1024;
// The most requests of one client handed to its device in one turn: a read of tiny
// requests is tens of thousands of them, each traced and answered, and the others wait
// for the next turn meanwhile.
constexpr int requests_per_turn = 256;
// Bytes a device leaves waiting beyond this are nonsense whatever the device thinks:
// dropped as garbage, so a client sending endless bytes cannot grow the emulator.
constexpr std::size_t pending_limit = std::size_t{4} * 1024 * 1024;
// While this much waits to be written to a client, no more of its requests are read: a
// client that reads slowly is served at its own pace, as a device's full buffers hold
// its client back.
constexpr std::size_t reply_backlog_pause = std::size_t{1024} * 1024;
// Replies queued for a client that reads none of them: past this the connection is
// dropped, as a device whose buffers are full drops it. Each queued write is counted
// with its bookkeeping, so a run of tiny replies costs what it really holds.
constexpr std::size_t reply_queue_limit = std::size_t{8} * 1024 * 1024;
// A control client that reads none of its answers is dropped past this.
constexpr std::size_t control_output_limit = std::size_t{1024} * 1024;
// A connection that held more than this in memory hands it back to the system when it
// ends (freed memory otherwise stays with the process).
constexpr std::size_t trim_after = std::size_t{1024} * 1024;
// What is read and thrown away from a client we close, so the close is not a reset; a
// client that keeps sending past it gets the reset.
constexpr std::size_t closing_drain_limit = 4 * read_chunk;
// When the process has no descriptor left for a new connection, the listeners are left
// alone for this long (they stay readable, and asking again at once would spin); the
// clients wait in the backlog meanwhile.
constexpr Milliseconds accept_pause{100};

std::string errno_text() { return std::strerror(errno); }

// The IPv4 address of `text` ("localhost" included), or nullopt.
std::optional<in_addr> ipv4_address(const std::string& text) {
  in_addr address{};
  if (text == "localhost") {
    address.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return address;
}

bool is_loopback(in_addr address) { return (ntohl(address.s_addr) >> 24) == 127; }

std::string address_text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// A non-blocking listening socket, or -1 with `error` set.
int open_listener(in_addr address, std::uint16_t port, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "socket: " + errno_text();
    return -1;
  }
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = address;
  local.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(fd, listen_backlog) != 0) {
    error = errno_text();
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t local_port(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

void set_no_delay(int fd) {
  // Every write is a reply or a part of one: it goes out when written, not when the
  // previous segment is acknowledged (a split reply must arrive as two pieces).
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

int poll_timeout(Clock::time_point now, Clock::time_point wake) {
  if (wake <= now) return 0;
  const auto ms = std::chrono::ceil<Milliseconds>(wake - now).count();
  return static_cast<int>(std::min<std::int64_t>(ms, tick_interval.count()));
}

}  // namespace

struct Server::Impl final : Host {
  struct Write {
    Bytes bytes;
    std::size_t sent = 0;
    Milliseconds delay{};
    Clock::time_point due{};  // set when the write reaches the head of the queue
  };
  // What a queued write holds in memory, for reply_queue_limit.
  static std::size_t held_by(const Write& write) { return sizeof(Write) + write.bytes.size(); }

  struct Link final : Connection {
    Link(Impl& server, int fd, int id, std::string peer)
        : server(server), fd(fd), number(id), peer(std::move(peer)) {}
    int id() const override { return number; }
    void reply(std::string_view name, Bytes bytes, Milliseconds delay) override {
      server.reply(*this, name, std::move(bytes), delay);
    }
    void push(std::string_view name, Bytes bytes, Milliseconds delay) override {
      server.trace_link(*this, "<< " + std::string(name) + " " + byte_count(bytes.size()));
      enqueue(std::move(bytes), delay);
    }
    void close() override {
      if (!closing) server.trace_link(*this, "closing");
      closing = true;
    }

    // Queues a write; writes queued after the connection began to close are dropped, and
    // a client that lets replies pile up past reply_queue_limit is dropped.
    void enqueue(Bytes bytes, Milliseconds delay) {
      if (closing || gone) return;
      Write write{.bytes = std::move(bytes), .sent = 0, .delay = delay, .due = {}};
      if (queued + held_by(write) > reply_queue_limit) {
        server.trace_link(
            *this, "replies not read, " + byte_count(queued) + " queued: connection dropped");
        gone = true;
        queue.clear();
        queued = 0;
        return;
      }
      queued += held_by(write);
      peak_held = std::max(peak_held, queued + pending.capacity());
      if (queue.empty()) write.due = Clock::now() + delay;
      queue.push_back(std::move(write));
    }

    Impl& server;
    int fd;
    int number;
    std::string peer;
    RequestBuffer pending;
    Clock::time_point last_input{};
    std::deque<Write> queue;
    std::size_t queued = 0;     // what the queue holds (held_by)
    std::size_t peak_held = 0;  // the most this connection held at once, queue and input
    bool closing = false;       // ends once the queue is written
    bool gone = false;          // the peer went away, or the link is done: remove it
    bool want_output = false;   // the kernel's buffer was full: wait until it can take more
    // Replies wait to be read: the client's requests wait meanwhile.
    bool backlogged() const { return queued > reply_backlog_pause; }
    // Requests were left waiting, for the backlog or the end of the client's turn; no more
    // are read until they are taken.
    bool held_back = false;
  };

  struct ControlLink {
    int fd;
    ControlLineReader reader;
    std::string output;
    std::size_t sent = 0;  // bytes of output already written
    bool closing = false;
    bool gone = false;
  };

  Impl(std::mutex& mutex, Device& device, ServerOptions options)
      : mutex(mutex),
        device(device),
        options(std::move(options)),
        trace_out(this->options.trace, this->options.trace_to ? *this->options.trace_to : std::cerr,
                  this->options.trace_sink),
        name(device.describe()) {
    const std::optional<in_addr> address = ipv4_address(this->options.address);
    if (!address) {
      throw std::runtime_error(this->options.address + " is not an IPv4 address");
    }
    if (!is_loopback(*address) && !this->options.allow_remote) {
      throw std::runtime_error(this->options.address +
                               " is outside this machine's loopback; allow remote clients "
                               "explicitly to listen there");
    }
    listen_address = *address;
    std::string error;
    listener = open_listener(listen_address, this->options.port, error);
    if (listener < 0) {
      throw std::runtime_error("cannot listen on " + this->options.address + ":" +
                               std::to_string(this->options.port) + ": " + error);
    }
    port = local_port(listener);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    control_listener = open_listener(loopback, this->options.control_port, error);
    if (control_listener < 0) {
      ::close(listener);
      throw std::runtime_error("cannot listen for control on 127.0.0.1:" +
                               std::to_string(this->options.control_port) + ": " + error);
    }
    control_port = local_port(control_listener);
    wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
      ::close(listener);
      ::close(control_listener);
      throw std::runtime_error("eventfd: " + errno_text());
    }
    thread = std::thread([this] { run(); });
  }

  ~Impl() override {
    stop();
    ::close(wake);
  }

  // A stopped device is gone from the network: its ports refuse connections at once.
  void stop() {
    if (stopping.exchange(true)) {
      if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
      return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    if (thread.joinable()) thread.join();
    if (listener >= 0) ::close(listener);
    listener = -1;
    if (control_listener >= 0) ::close(control_listener);
    control_listener = -1;
  }

  // Host ------------------------------------------------------------------------------

  std::vector<Connection*> connections() override {
    std::vector<Connection*> live;
    for (const auto& link : links) {
      if (!link->gone && !link->closing) live.push_back(link.get());
    }
    return live;
  }

  void reboot(Milliseconds refuse_for) override {
    trace_device("reboot, refusing connections for " + std::to_string(refuse_for.count()) + " ms");
    for (const auto& link : links) link->closing = true;
    if (listener >= 0) {
      ::close(listener);
      listener = -1;
    }
    reopen_at = Clock::now() + refuse_for;
  }

  bool connect_out(const std::string& address, std::uint16_t to_port) override {
    const std::optional<in_addr> ip = ipv4_address(address);
    if (!ip) {
      trace_device("cannot connect to " + address + ": not an IPv4 address");
      return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr = *ip;
    remote.sin_port = htons(to_port);
    const std::string peer = address_text(remote);
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    if (result != 0 && errno == EINPROGRESS) {
      pollfd wait{.fd = fd, .events = POLLOUT, .revents = 0};
      int error = 0;
      socklen_t length = sizeof error;
      if (::poll(&wait, 1, static_cast<int>(connect_timeout.count())) == 1 &&
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
        result = 0;
      } else {
        errno = error != 0 ? error : ETIMEDOUT;
      }
    }
    if (result != 0) {
      trace_device("cannot connect to " + peer + ": " + errno_text());
      ::close(fd);
      return false;
    }
    set_no_delay(fd);
    add_link(fd, peer, "connected to ");
    return true;
  }

  void trace(std::string_view line) override { trace_device(line); }

  // Trace -----------------------------------------------------------------------------

  void trace_device(std::string_view line) { emit(name + ": " + std::string(line)); }
  void trace_link(const Link& link, std::string_view line) {
    emit(name + " #" + std::to_string(link.number) + " " + std::string(line));
  }
  // While a request is being carried out, its reply lines wait for the request's own line.
  void emit(std::string line) {
    if (!trace_out.on()) return;
    if (deferred != nullptr) {
      deferred->push_back(std::move(line));
    } else {
      trace_out.line(line);
    }
  }

  // Replies ---------------------------------------------------------------------------

  void reply(Link& link, std::string_view command, Bytes bytes, Milliseconds delay) {
    const std::size_t size = bytes.size();
    const std::optional<Fault> fault = link.closing ? std::nullopt : faults.next(command);
    if (!fault) {
      trace_link(link, "< " + std::string(command) + " " + byte_count(size));
      link.enqueue(std::move(bytes), delay);
      return;
    }
    FaultedReply faulted = apply_fault(*fault, std::move(bytes), delay);
    trace_link(link, "< " + std::string(command) + " " + byte_count(size) + ", fault " +
                         faulted.description);
    for (FaultedReply::Write& write : faulted.writes) {
      link.enqueue(std::move(write.bytes), write.delay);
    }
    if (faulted.close_after) link.closing = true;
    if (faulted.reboot) {
      device.rebooted();
      reboot(*faulted.reboot);
    }
  }

  // Connections -----------------------------------------------------------------------

  void add_link(int fd, const std::string& peer, std::string_view how) {
    links.push_back(std::make_unique<Link>(*this, fd, ++last_id, peer));
    Link& link = *links.back();
    trace_link(link, std::string(how) + peer);
    guarded([&] { device.connected(link, *this); });
  }

  // After a failed accept: true when the process ran out of descriptors, and the
  // listeners are then paused for accept_pause.
  bool out_of_descriptors() {
    if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) return false;
    trace_device("cannot accept a connection (" + errno_text() + "), waiting " +
                 std::to_string(accept_pause.count()) + " ms");
    accepts_resume_at = Clock::now() + accept_pause;
    return true;
  }

  bool accepting(Clock::time_point now) const { return now >= accepts_resume_at; }

  void accept_clients() {
    while (listener >= 0) {
      sockaddr_in remote{};
      socklen_t length = sizeof remote;
      const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&remote), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // Nothing more waiting, a connection that died in the backlog, or no descriptor.
        out_of_descriptors();
        return;
      }
      set_no_delay(fd);
      add_link(fd, address_text(remote), "connected from ");
    }
  }

  // One read of at most read_chunk: what is left waits for the client's next turn.
  void read_link(Link& link, Clock::time_point now) {
    std::uint8_t buffer[read_chunk];
    for (;;) {
      const ssize_t count = ::recv(link.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (count > 0) {
        link.pending.append({buffer, static_cast<std::size_t>(count)});
        link.last_input = now;
        link.peak_held = std::max(link.peak_held, link.queued + link.pending.capacity());
        return;
      }
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (count < 0 && errno == EINTR) continue;
      link.gone = true;  // closed or reset by the client: nothing to say about it
      return;
    }
  }

  // Runs a device call; a device that throws drops what it was given, it does not stop
  // the server.
  template <typename F>
  bool guarded(F&& f) {
    try {
      f();
      return true;
    } catch (const std::exception& error) {
      trace_device(std::string("device error: ") + error.what());
    }
    return false;
  }

  // Hands the waiting bytes to the device, request by request, until its replies back up
  // or the client's turn is over.
  void feed(Link& link, bool idle) {
    link.held_back = false;
    for (int taken_now = 0; !link.pending.empty() && !link.closing && !link.gone; ++taken_now) {
      if (link.backlogged() || taken_now == requests_per_turn) {
        link.held_back = true;  // taken once the client has read its replies, or next turn
        return;
      }
      std::vector<std::string> replies;
      deferred = &replies;
      Taken taken;
      const std::span<const std::uint8_t> waiting = link.pending.waiting();
      const bool ok = guarded([&] { taken = device.take(waiting, idle, link, *this); });
      deferred = nullptr;
      std::size_t used = std::min(taken.length, waiting.size());
      if (!ok || (used == 0 && (idle || link.pending.size() > pending_limit))) {
        // An idle device that still waits for more, or one that failed, has what it has
        // taken as garbage.
        used = link.pending.size();
        taken.name.clear();
      }
      if (used == 0) return;
      const std::span<const std::uint8_t> consumed = waiting.first(used);
      if (taken.name.empty()) {
        trace_link(link, "? garbage " + byte_count(used) + ": " + hex_dump(consumed));
      } else {
        std::string line = "> " + taken.name;
        if (!taken.arguments.empty()) line += " " + taken.arguments;
        trace_link(link, line + " (" + byte_count(used) + ")");
      }
      for (std::string& reply_line : replies) emit(std::move(reply_line));
      link.pending.consume(used);
    }
  }

  void flush(Link& link) {
    while (!link.queue.empty() && !link.gone) {
      Write& write = link.queue.front();
      const Clock::time_point now = Clock::now();
      if (write.due > now) return;
      while (write.sent < write.bytes.size()) {
        const ssize_t count = ::send(link.fd, write.bytes.data() + write.sent,
                                     write.bytes.size() - write.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          link.want_output = true;
          return;
        }
        if (count < 0) {
          link.gone = true;  // the client went away mid-reply
          return;
        }
        write.sent += static_cast<std::size_t>(count);
      }
      link.want_output = false;
      link.queued -= held_by(write);
      link.queue.pop_front();
      if (!link.queue.empty()) link.queue.front().due = Clock::now() + link.queue.front().delay;
    }
    if (link.queue.empty() && link.closing) link.gone = true;
  }

  void drop(Link& link) {
    if (link.closing) {
      // Our own close: the client reads what was written, then the end. Reading what it
      // sent meanwhile keeps the kernel from answering the close with a reset.
      ::shutdown(link.fd, SHUT_WR);
      std::uint8_t sink[read_chunk];
      std::size_t drained = 0;
      ssize_t count = 0;
      while (drained < closing_drain_limit &&
             (count = ::recv(link.fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
        drained += static_cast<std::size_t>(count);
      }
    }
    ::close(link.fd);
    trace_link(link, "disconnected");
    guarded([&] { device.disconnected(link); });
  }

  void remove_gone() {
    // A device's disconnected() may close other links; sweep until nothing changes.
    for (bool again = true; again;) {
      again = false;
      for (std::size_t i = 0; i < links.size(); ++i) {
        if (!links[i]->gone) continue;
        std::unique_ptr<Link> link = std::move(links[i]);
        links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
        drop(*link);
        const bool held_much = link->peak_held > trim_after;
        link.reset();
        if (held_much) ::malloc_trim(0);
        again = true;
        break;
      }
    }
  }

  // Control ---------------------------------------------------------------------------

  std::string answer(std::string_view line, bool* quit = nullptr) {
    // Blanks around a line are a person's typing, not part of the command.
    const std::size_t first = line.find_first_not_of(" \t");
    line = first == std::string_view::npos ? std::string_view() : line.substr(first);
    line = line.substr(0, line.find_last_not_of(" \t") + 1);
    const std::vector<std::string_view> words = split_words(line);
    if (!words.empty()) emit(name + " $ " + std::string(line));
    if (words.empty()) return finish_answer("");
    const std::string_view command = words[0];
    if (command == "help") {
      return finish_answer("help                            this list\n" + FaultSet::help() +
                           "\ntrace on|off                    trace commands and replies\n"
                           "quit                            end this control connection\n" +
                           device.control_help());
    }
    if (command == "fault" || command == "faults") {
      const FaultSet::Answer result = faults.command(line);
      return finish_answer(result.error.empty() ? result.text : "error: " + result.error);
    }
    if (command == "trace") {
      if (words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
        trace_out.set(words[1] == "on");
        return finish_answer("");
      }
      return finish_answer("error: trace on|off");
    }
    if (command == "quit") {
      if (quit != nullptr) *quit = true;
      return finish_answer("bye");
    }
    std::optional<std::string> said;
    guarded([&] { said = device.control(line, *this); });
    if (!said) return finish_answer("error: unknown command");
    return finish_answer(*said);
  }

  void accept_control() {
    for (;;) {
      const int fd = ::accept4(control_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        out_of_descriptors();
        return;
      }
      controls.push_back(ControlLink{.fd = fd, .reader = {}, .output = {}});
    }
  }

  void serve_control(ControlLink& control, short events) {
    if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && !control.closing) {
      std::uint8_t buffer[read_chunk];
      const ssize_t count = ::recv(control.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        control.gone = true;
        return;
      }
      if (count > 0) {
        for (const ControlLine& line :
             control.reader.feed({buffer, static_cast<std::size_t>(count)})) {
          if (control.closing) break;
          if (control.output.size() - control.sent > control_output_limit) {
            // Answers nobody reads: the client goes before they fill the memory.
            control.gone = true;
            return;
          }
          bool quit = false;
          control.output +=
              line.error.empty() ? answer(line.text, &quit) : finish_answer("error: " + line.error);
          control.closing = quit;
        }
      }
    }
    while (control.sent < control.output.size()) {
      const ssize_t count =
          ::send(control.fd, control.output.data() + control.sent,
                 control.output.size() - control.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (count < 0) {
        control.gone = true;
        return;
      }
      control.sent += static_cast<std::size_t>(count);
    }
    if (control.sent == control.output.size()) {
      std::string().swap(control.output);  // the memory of a long answer goes back
      control.sent = 0;
    } else if (control.sent > control.output.size() / 2) {
      // A client that reads just behind its commands never empties the output: what it
      // has read goes, so only the unsent rest is held.
      control.output.erase(0, control.sent);
      control.sent = 0;
    }
    if (control.output.size() - control.sent > control_output_limit) control.gone = true;
    if (control.output.empty() && control.closing) control.gone = true;
  }

  // The loop --------------------------------------------------------------------------

  void reopen_if_due(Clock::time_point now) {
    if (listener >= 0 || now < reopen_at) return;
    std::string error;
    listener = open_listener(listen_address, port, error);
    if (listener < 0) {
      trace_device("cannot listen again on port " + std::to_string(port) + ": " + error);
      reopen_at = now + rebind_retry;
      return;
    }
    trace_device("up again, listening on port " + std::to_string(port));
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<short> control_events;
    Clock::time_point next_tick = Clock::now();
    std::unique_lock lock(mutex);
    while (!stopping.load()) {
      Clock::time_point now = Clock::now();
      // What poll() reported: new clients, bytes, room to write, control lines.
      if (!fds.empty()) {
        if (listener_slot != 0 && listener >= 0 && fds[listener_slot].revents != 0) {
          accept_clients();
        }
        if (control_slot != 0 && fds[control_slot].revents != 0) accept_control();
        for (std::size_t i = 0; i < polled_links; ++i) {
          const short revents = fds[links_slot + i].revents;
          if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
          if (links[i]->closing || links[i]->backlogged()) {
            // Hang-ups are reported even when not asked for: a closing link whose client
            // has gone has nobody left to write to.
            if ((revents & (POLLHUP | POLLERR)) != 0) links[i]->gone = true;
            continue;
          }
          if (!links[i]->held_back) read_link(*links[i], now);
          feed(*links[i], false);
        }
        for (std::size_t i = 0; i < polled_controls; ++i) {
          control_events[i] = fds[controls_slot + i].revents;
        }
      }
      for (std::size_t i = 0; i < controls.size(); ++i) {
        serve_control(controls[i], i < polled_controls ? control_events[i] : short{POLLIN});
      }
      std::erase_if(controls, [](const ControlLink& c) {
        if (c.gone) ::close(c.fd);
        return c.gone;
      });

      now = Clock::now();
      if (now >= next_tick) {
        guarded([&] { device.tick(now, *this); });
        next_tick = now + tick_interval;
      }
      // Requests left incomplete for the request gap: the device decides on what it has.
      for (std::size_t i = 0; i < links.size(); ++i) {
        Link& link = *links[i];
        // The rest of a request may be waiting in the kernel while we do not read: the gap
        // counts from when reading resumes.
        if (link.backlogged() || link.held_back) link.last_input = now;
        if (!link.pending.empty() && !link.closing &&
            now - link.last_input >= options.request_gap) {
          feed(link, true);
        }
      }
      for (std::size_t i = 0; i < links.size(); ++i) {
        flush(*links[i]);
        if (links[i]->held_back && !links[i]->backlogged()) feed(*links[i], false);
      }
      remove_gone();
      reopen_if_due(now);

      // Sleep until input, room to write, the next due write, the request gap or the tick.
      Clock::time_point wake_at = next_tick;
      fds.clear();
      fds.push_back({.fd = wake, .events = POLLIN, .revents = 0});
      listener_slot = 0;
      control_slot = 0;
      if (accepting(now)) {
        if (listener >= 0) {
          listener_slot = fds.size();
          fds.push_back({.fd = listener, .events = POLLIN, .revents = 0});
        }
        control_slot = fds.size();
        fds.push_back({.fd = control_listener, .events = POLLIN, .revents = 0});
      } else {
        wake_at = std::min(wake_at, accepts_resume_at);
      }
      links_slot = fds.size();
      for (const auto& link : links) {
        short events = link->closing || link->held_back ? short{0} : short{POLLIN};
        // The rest of a turn's requests are taken at once.
        if (link->held_back && !link->backlogged()) wake_at = now;
        if (link->want_output) {
          events = static_cast<short>(events | POLLOUT);
        } else if (!link->queue.empty()) {
          wake_at = std::min(wake_at, link->queue.front().due);
        }
        if (!link->pending.empty() && !link->closing) {
          wake_at = std::min(wake_at, link->last_input + options.request_gap);
        }
        fds.push_back({.fd = link->fd, .events = events, .revents = 0});
      }
      polled_links = links.size();
      controls_slot = fds.size();
      for (const ControlLink& control : controls) {
        short events = control.closing ? short{0} : short{POLLIN};
        if (control.sent < control.output.size()) events = static_cast<short>(events | POLLOUT);
        fds.push_back({.fd = control.fd, .events = events, .revents = 0});
      }
      polled_controls = controls.size();
      control_events.assign(polled_controls, 0);
      if (listener < 0) wake_at = std::min(wake_at, reopen_at);
      const int timeout = poll_timeout(Clock::now(), wake_at);

      lock.unlock();
      ::poll(fds.data(), fds.size(), timeout);
      lock.lock();
    }
    // Stopped: every connection ends now, written or not.
    for (const auto& link : links) {
      link->closing = false;
      link->gone = true;
    }
    remove_gone();
    for (const ControlLink& control : controls) ::close(control.fd);
    controls.clear();
  }

  std::mutex& mutex;
  Device& device;
  ServerOptions options;
  Trace trace_out;
  std::string name;
  FaultSet faults;
  in_addr listen_address{};
  int listener = -1;
  int control_listener = -1;
  int wake = -1;
  std::uint16_t port = 0;
  std::uint16_t control_port = 0;
  Clock::time_point reopen_at{};
  Clock::time_point accepts_resume_at{};  // out of descriptors: no accept before this
  std::vector<std::unique_ptr<Link>> links;
  std::vector<ControlLink> controls;
  // Where each kind of descriptor sits in the poll set (links and control links from
  // their slot on, in order; links added since are never removed before the next poll).
  std::size_t listener_slot = 0;  // 0: the listener was closed (reboot) or is paused
  std::size_t control_slot = 0;   // 0: paused
  std::size_t links_slot = 0;
  std::size_t controls_slot = 0;
  std::size_t polled_links = 0;
  std::size_t polled_controls = 0;
  int last_id = 0;
  std::vector<std::string>* deferred = nullptr;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

Server::Server(std::unique_ptr<Device> device, ServerOptions options) : device_(std::move(device)) {
  if (!device_) throw std::invalid_argument("a server needs a device");
  impl_ = std::make_unique<Impl>(mutex_, *device_, std::move(options));
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

std::uint16_t Server::control_port() const { return impl_->control_port; }

void Server::stop() { impl_->stop(); }

std::string Server::control(std::string_view line) {
  std::lock_guard lock(mutex_);
  ControlLineReader reader;
  std::string bytes(line);
  bytes += '\n';
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::string answer;
  // The same checks as on the control port: one line of text within the limit.
  const std::vector<ControlLine> lines = reader.feed({data, bytes.size()});
  if (lines.size() != 1) return finish_answer("error: one line at a time");
  if (!lines[0].error.empty()) return finish_answer("error: " + lines[0].error);
  return impl_->answer(lines[0].text);
}

}  // namespace emulator
