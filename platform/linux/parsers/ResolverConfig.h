// Where the DNS servers of an interface are written down: systemd-resolved's per-link state
// (/run/systemd/resolve/netif/<ifindex>) and, without it, /etc/resolv.conf.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::platform::parsers {

struct DnsServers {
  std::vector<std::string> servers;  // IPv4 dotted texts, in the order written
  std::string current;               // the server in use, "" when not known
};

// One server as resolved writes it: "addr[:port][%ifname][#tls-name]", IPv6 in brackets.
// The IPv4 address alone, or nullopt for IPv6 and anything unreadable.
std::optional<std::string> resolvedServerIpv4(std::string_view token);

// resolved's link state: the IPv4 servers of SERVERS= and CURRENT_DNS=.
DnsServers parseResolvedLinkState(std::string_view text);

// The IPv4 `nameserver` lines of resolv.conf, in order ('#' and ';' start comments).
std::vector<std::string> parseResolvConf(std::string_view text);

}  // namespace vlm::platform::parsers
