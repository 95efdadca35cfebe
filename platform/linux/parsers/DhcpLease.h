// DHCP lease files of the three clients a Linux machine commonly runs. Nothing here reads a
// file: the caller hands in the text (and, where the format keeps no time, the file's mtime).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::platform::parsers {

struct DhcpLease {
  std::string interfaceName;  // only dhclient records it; "" otherwise
  std::string address;
  std::string mask;
  std::string server;  // the DHCP server that granted the lease
  std::vector<std::string> routers;
  std::vector<std::string> dnsServers;
  int64_t obtained = 0;  // seconds since 1970-01-01 UTC, 0 when unknown
  int64_t expires = 0;
};

// systemd-networkd (/run/systemd/netif/leases/<ifindex>): KEY=VALUE lines. The file keeps the
// lease's LIFETIME but no absolute time; networkd rewrites it when it gets or renews a lease,
// so its mtime (`fileTime`, 0 if unknown) stands for the time obtained.
std::optional<DhcpLease> parseNetworkdLease(std::string_view text, int64_t fileTime);

// NetworkManager (/var/lib/NetworkManager/<client>-<uuid>-<ifname>.lease): its internal client
// writes the KEY=VALUE form (recent versions keep only ADDRESS=), its dhclient backend writes
// dhclient's own syntax; both are recognised.
std::optional<DhcpLease> parseNetworkManagerLease(std::string_view text, int64_t fileTime);

// ISC dhclient (/var/lib/dhcp/dhclient*.leases): every `lease { ... }` block of the file in
// file order (dhclient appends, so later blocks are newer). `lease6` blocks are skipped.
std::vector<DhcpLease> parseDhclientLeases(std::string_view text);

// A dhclient time statement's value: "<weekday> YYYY/MM/DD HH:MM:SS" (UTC) or "epoch <secs>";
// "never" and anything unreadable give 0.
int64_t parseDhclientTime(std::string_view value);

// The lease that describes an interface now: one whose address the interface holds (a lease
// file of an interface index or name that was reused does not); among several, the one that
// expires last, the later candidate on ties.
std::optional<DhcpLease> pickCurrentLease(const std::vector<DhcpLease>& candidates,
                                          const std::vector<std::string>& heldAddresses);

}  // namespace vlm::platform::parsers
