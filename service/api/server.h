// The site's HTTP API (JSON under /api/v1), served on its own threads, and the web console's
// files beside it. It reaches the site through the store and SiteControl only, and hears
// events from the bus for its live stream.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "service/site/control.h"
#include "service/site/event_bus.h"
#include "service/storage/store.h"
#include "service/web/sessions.h"

namespace accessd {

struct ApiOptions {
  std::string host = "127.0.0.1";          // loopback unless asked otherwise
  int port = 8080;                         // 0: any free port
  std::filesystem::path certificate, key;  // both set: HTTPS
  std::size_t max_body_bytes = 1 << 20;    // 413 beyond
  // Connections served at once; beyond them a request is answered 429. Live event streams
  // hold theirs as long as they last, and are capped lower so that requests still get in.
  int max_clients = 32;
  int max_streams = 8;
  // The web console's files, served under /console/; empty: no console.
  std::filesystem::path console_dir;
  web::SessionOptions sessions;
};

class ApiServer {
 public:
  ApiServer(Store& store, SiteControl& site, EventBus& events, ApiOptions options);
  ~ApiServer();  // stops
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // Binds and serves on its own threads. Throws std::runtime_error naming the address when
  // it cannot listen there, or when the certificate or key cannot be used.
  void start();
  int port() const;  // the port bound, once started
  // Ends the live streams, finishes the requests under way, closes. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace accessd
