/*
 * Reads DNS server lists from resolved's link state and from resolv.conf and keeps only IPv4
 * addresses; the resolved parser first strips port, interface and TLS name with
 * resolvedServerIpv4, and both check the address with parseIpv4.
 */
#include "platform/linux/parsers/ResolverConfig.h"

#include "platform/linux/parsers/Ipv4Text.h"
#include "platform/linux/parsers/TextLines.h"

namespace vlm::platform::parsers {

std::optional<std::string> resolvedServerIpv4(std::string_view token) {
  token = trim(token);
  if (token.empty() || token[0] == '[') return std::nullopt;
  token = token.substr(0, token.find('#'));
  token = token.substr(0, token.find('%'));
  // A bare IPv6 address holds several ':'; an IPv4 one at most the port's.
  auto colon = token.find(':');
  if (colon != std::string_view::npos) {
    // A second ':' means an unbracketed IPv6 address, which is dropped; a single ':' starts the
    // port, cut off here.
    if (token.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    token = token.substr(0, colon);
  }
  if (!parseIpv4(token)) return std::nullopt;
  return std::string(token);
}

DnsServers parseResolvedLinkState(std::string_view text) {
  DnsServers result;
  for (auto line : splitLines(text)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = line.substr(0, eq);
    auto value = line.substr(eq + 1);
    if (key == "SERVERS") {
      // A later SERVERS= line replaces the list instead of adding to it.
      result.servers.clear();
      for (auto word : splitWords(value))
        if (auto server = resolvedServerIpv4(word)) result.servers.push_back(*server);
    } else if (key == "CURRENT_DNS") {
      // An IPv6 or unreadable current server leaves current empty.
      result.current = resolvedServerIpv4(value).value_or("");
    }
  }
  return result;
}

std::vector<std::string> parseResolvConf(std::string_view text) {
  std::vector<std::string> servers;
  for (auto line : splitLines(text)) {
    // Comments go before splitting, and '\r' is a separator, so CRLF files still give clean words.
    line = line.substr(0, line.find_first_of("#;"));
    auto words = splitWords(line, " \t\r");
    if (words.size() >= 2 && words[0] == "nameserver" && parseIpv4(words[1]))
      servers.emplace_back(words[1]);
  }
  return servers;
}

}  // namespace vlm::platform::parsers
