#include "service/api/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "service/api/connection_queue.h"
#include "service/api/dispatch.h"
#include "service/api/event_streams.h"
#include "service/web/console_files.h"

namespace accessd {
namespace {

// Threads that answer 429 to connections beyond the cap: the answer is quick, so two keep
// up with a crowd.
constexpr std::size_t kRefusingThreads = 2;
// Events a live stream may fall behind by before it is dropped.
constexpr std::size_t kStreamQueueDepth = 1024;
constexpr std::chrono::milliseconds kStartPoll{1};
// httplib listens with a backlog of 5: a crowd connecting at once would overflow it and
// wait for the kernel's retries, seconds each. The socket is given the system's maximum.
constexpr int kListenBacklog = SOMAXCONN;

// httplib owns the task queue it is given and deletes it; the server's own queue outlives
// it, so that handlers can ask it which thread they run on.
class QueueHandle : public httplib::TaskQueue {
 public:
  explicit QueueHandle(api::ConnectionQueue& queue) : queue_(queue) {}
  void enqueue(std::function<void()> fn) override { queue_.enqueue(std::move(fn)); }
  void shutdown() override { queue_.shutdown(); }

 private:
  api::ConnectionQueue& queue_;
};

std::unique_ptr<httplib::Server> make_server(const ApiOptions& options) {
  if (options.certificate.empty() != options.key.empty()) {
    throw std::runtime_error("HTTPS needs both a certificate and a key");
  }
  if (options.certificate.empty()) return std::make_unique<httplib::Server>();
  auto server =
      std::make_unique<httplib::SSLServer>(options.certificate.c_str(), options.key.c_str());
  if (!server->is_valid()) {
    throw std::runtime_error("cannot use the certificate " + options.certificate.string() +
                             " with the key " + options.key.string());
  }
  return server;
}

void add_console_headers(httplib::Response& response) {
  for (const web::HeaderRow& header : web::kConsoleHeaders) {
    response.set_header(std::string(header.name), std::string(header.value));
  }
}

// The service's root and /console lead to the console; /console/<file> is a file of its
// folder, and anything else there is not found, with no hint why.
void install_console(httplib::Server& server, const std::filesystem::path& folder) {
  const auto to_console = [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(std::string(web::kConsolePath));
  };
  server.Get("/", to_console);
  server.Get("/console", to_console);
  server.Get(std::string(web::kConsolePath) + "(.*)",
             [folder](const httplib::Request& request, httplib::Response& response) {
               add_console_headers(response);
               const auto file = web::find_console_file(folder, request.matches[1].str());
               const auto bytes = file ? web::read_console_file(file->path) : std::nullopt;
               if (!bytes) {
                 response.status = 404;
                 response.set_content("not found\n", "text/plain; charset=utf-8");
                 return;
               }
               response.set_content(*bytes, std::string(file->content_type));
             });
}

}  // namespace

struct ApiServer::Impl {
  Impl(Store& store, SiteControl& site, EventBus& events, ApiOptions options)
      : options(std::move(options)),
        streams(events, static_cast<std::size_t>(this->options.max_streams), kStreamQueueDepth),
        queue(static_cast<std::size_t>(this->options.max_clients), kRefusingThreads),
        sessions(store, this->options.sessions),
        services{.store = store,
                 .site = site,
                 .streams = streams,
                 .connections = queue,
                 .sessions = sessions,
                 .tls = !this->options.certificate.empty()} {}

  ApiOptions options;
  api::EventStreams streams;
  api::ConnectionQueue queue;
  web::ConsoleSessions sessions;
  api::Services services;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int port = 0;
  int listening = -1;    // the listening socket, owned by the server
  bool stopped = false;  // its threads are gone: it cannot start again
};

ApiServer::ApiServer(Store& store, SiteControl& site, EventBus& events, ApiOptions options)
    : impl_(std::make_unique<Impl>(store, site, events, std::move(options))) {}

ApiServer::~ApiServer() { stop(); }

void ApiServer::start() {
  Impl& impl = *impl_;
  if (impl.server || impl.stopped) {
    throw std::runtime_error("the API server is started already, or was stopped");
  }
  impl.server = make_server(impl.options);
  httplib::Server& server = *impl.server;
  api::ConnectionQueue& queue = impl.queue;
  server.new_task_queue = [&queue] { return new QueueHandle(queue); };
  server.set_payload_max_length(impl.options.max_body_bytes);
  server.set_socket_options([&impl](socket_t socket) {
    // Only SO_REUSEADDR, not httplib's SO_REUSEPORT too: a second server on a port in use
    // must fail, not share it.
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    impl.listening = socket;
  });
  // httplib's own refusals (no such route, body too large, a request it cannot parse) get
  // the API's error body too.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const std::string message = response.status == 404   ? "no such route"
                                    : response.status == 413 ? "the body is too large"
                                                             : "the request cannot be served";
        api::reply_error(response, response.status, std::nullopt, message);
        return httplib::Server::HandlerResponse::Handled;
      }));
  api::install_routes(server, impl.services);
  if (!impl.options.console_dir.empty()) install_console(server, impl.options.console_dir);

  const std::string address = impl.options.host + ":" + std::to_string(impl.options.port);
  impl.port =
      impl.options.port == 0
          ? server.bind_to_any_port(impl.options.host)
          : (server.bind_to_port(impl.options.host, impl.options.port) ? impl.options.port : -1);
  if (impl.port <= 0 || ::listen(impl.listening, kListenBacklog) != 0) {
    impl.server.reset();
    throw std::runtime_error("cannot listen on " + address);
  }
  impl.listener = std::thread([&server] { server.listen_after_bind(); });
  // stop() acts only on a running server: wait until it runs.
  while (!server.is_running()) std::this_thread::sleep_for(kStartPoll);
}

int ApiServer::port() const { return impl_->port; }

void ApiServer::stop() {
  Impl& impl = *impl_;
  if (!impl.server) return;
  impl.stopped = true;
  impl.streams.close_all();
  impl.server->stop();
  if (impl.listener.joinable()) impl.listener.join();
  impl.queue.shutdown();
  impl.server.reset();
}

}  // namespace accessd
