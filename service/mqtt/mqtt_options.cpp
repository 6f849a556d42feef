/*
 * Reads a broker URL by matching its scheme, which sets the default port and TLS, dropping one
 * trailing slash, then splitting off the host and an optional port. It also derives the default
 * base topic from the site's name.
 */
#include "service/mqtt/mqtt_options.h"

#include <algorithm>
#include <charconv>

namespace accessd::mqtt {

std::optional<BrokerAddress> parse_broker_url(std::string_view url) {
  struct Scheme {
    std::string_view prefix;
    bool tls;
    int port;
  };
  constexpr Scheme kSchemes[] = {{"mqtt://", false, kPlainPort}, {"mqtts://", true, kTlsPort}};
  for (const Scheme& scheme : kSchemes) {
    if (!url.starts_with(scheme.prefix)) continue;
    std::string_view rest = url.substr(scheme.prefix.size());
    // Only one slash is dropped; any path left after it puts a '/' into the host or the port text,
    // and the URL is refused.
    if (rest.ends_with('/')) rest.remove_suffix(1);
    BrokerAddress address{.host = {}, .port = scheme.port, .tls = scheme.tls};
    std::string_view after_host;
    if (rest.starts_with('[')) {  // an IPv6 address
      const auto close = rest.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      address.host = std::string(rest.substr(1, close - 1));
      after_host = rest.substr(close + 1);
    } else {
      // When there is no colon, find returns npos, and the min makes the whole rest the host and
      // leaves after_host empty.
      const auto colon = std::min(rest.find(':'), rest.size());
      address.host = std::string(rest.substr(0, colon));
      after_host = rest.substr(colon);
    }
    if (address.host.empty() || address.host.find_first_of("/@ []") != std::string::npos) {
      return std::nullopt;
    }
    if (after_host.empty()) return address;
    if (!after_host.starts_with(':')) return std::nullopt;
    const std::string_view port_text = after_host.substr(1);
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), address.port);
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
        address.port < 1 || address.port > 65535) {
      return std::nullopt;
    }
    return address;
  }
  return std::nullopt;
}

// For example, "lobby" gives "access/lobby".
std::string default_base_topic(std::string_view site_name) {
  return "access/" + std::string(site_name.empty() ? "site" : site_name);
}

}  // namespace accessd::mqtt
