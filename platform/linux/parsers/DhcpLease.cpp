/*
 * Turns the text of networkd, NetworkManager and dhclient lease files into DhcpLease values. The
 * KEY=VALUE form is read line by line, and a later key overwrites an earlier one. dhclient's brace
 * syntax is first cut into tokens; each `lease { }` block is then gathered into statements that
 * applyDhclientStatement applies one at a time. Only IPv4 dotted quads reach the address fields.
 * pickCurrentLease then chooses among parsed leases by the addresses an interface holds.
 */
#include "platform/linux/parsers/DhcpLease.h"

#include <algorithm>
#include <chrono>

#include "platform/linux/parsers/Ipv4Text.h"
#include "platform/linux/parsers/TextLines.h"

namespace vlm::platform::parsers {

namespace {

// Only IPv4 dotted quads pass; lists come space- or comma-separated.
std::vector<std::string> ipv4List(std::string_view value) {
  std::vector<std::string> result;
  for (auto word : splitWords(value, " \t,"))
    if (parseIpv4(word)) result.emplace_back(word);
  return result;
}

std::string ipv4OrEmpty(std::string_view value) {
  value = trim(value);
  // A malformed value gives "" rather than nullopt, so an unreadable ADDRESS makes the lease count
  // as missing.
  return parseIpv4(value) ? std::string(value) : std::string();
}

bool looksLikeDhclient(std::string_view text) {
  for (auto line : splitLines(text)) {
    // '{' is a separator, so "lease{" still yields "lease" as the first word, while "lease6 {"
    // does not match.
    auto words = splitWords(trim(line), " \t{");
    if (!words.empty() && words[0] == "lease" && line.find('{') != std::string_view::npos)
      return true;
  }
  return false;
}

std::optional<DhcpLease> parseKeyValueLease(std::string_view text, int64_t fileTime) {
  DhcpLease lease;
  std::optional<int64_t> lifetime;
  for (auto line : splitLines(text)) {
    line = trim(line);
    // Blank lines, '#' comments and lines without '=' are skipped; a repeated key keeps its last
    // value.
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = trim(line.substr(0, eq));
    auto value = trim(line.substr(eq + 1));
    if (key == "ADDRESS")
      lease.address = ipv4OrEmpty(value);
    else if (key == "NETMASK")
      lease.mask = ipv4OrEmpty(value);
    else if (key == "SERVER_ADDRESS")
      lease.server = ipv4OrEmpty(value);
    else if (key == "ROUTER")
      lease.routers = ipv4List(value);
    else if (key == "DNS")
      lease.dnsServers = ipv4List(value);
    else if (key == "LIFETIME")
      lifetime = parseNumber<int64_t>(value);
  }
  if (lease.address.empty()) return std::nullopt;
  lease.obtained = fileTime > 0 ? fileTime : 0;
  // Expiry needs both times. fileTime 1000 and LIFETIME=3600 give expires 4600; without a file
  // time, obtained and expires both stay 0.
  if (lease.obtained && lifetime && *lifetime > 0) lease.expires = lease.obtained + *lifetime;
  return lease;
}

// Tokens of dhclient's configuration syntax: words, quoted strings (quotes removed), and the
// punctuation ';', '{', '}'. '#' starts a comment outside quotes.
struct Token {
  std::string text;
  bool punctuation = false;
};

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == ';' || c == '{' || c == '}') {
      tokens.push_back({std::string(1, c), true});
      ++i;
    } else if (c == '"') {
      std::string s;
      ++i;
      while (i < text.size() && text[i] != '"') {
        // A backslash keeps the next character literally, so \" does not end the string.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        s += text[i++];
      }
      ++i;  // closing quote (or the end of a truncated file)
      tokens.push_back({std::move(s), false});
    } else {
      size_t start = i;
      // A word runs up to whitespace, punctuation, a quote or '#', so "a;b" becomes the three
      // tokens a, ; and b.
      while (i < text.size() &&
             std::string_view(" \t\r\n;{}\"#").find(text[i]) == std::string_view::npos)
        ++i;
      tokens.push_back({std::string(text.substr(start, i - start)), false});
    }
  }
  return tokens;
}

void applyDhclientStatement(const std::vector<std::string>& words, DhcpLease& lease,
                            std::optional<int64_t>& leaseTime) {
  if (words.empty()) return;
  // Joins words[first..] with single spaces, so an expire statement's weekday, date and time
  // tokens become one value string again.
  auto joinedFrom = [&](size_t first) {
    std::string s;
    for (size_t i = first; i < words.size(); ++i) s += (i > first ? " " : "") + words[i];
    return s;
  };
  const std::string& verb = words[0];
  if (verb == "interface" && words.size() >= 2) {
    lease.interfaceName = words[1];
  } else if (verb == "fixed-address" && words.size() >= 2) {
    lease.address = ipv4OrEmpty(words[1]);
  } else if (verb == "expire") {
    lease.expires = parseDhclientTime(joinedFrom(1));
  } else if (verb == "option" && words.size() >= 3) {
    const std::string& name = words[1];
    std::string value = joinedFrom(2);
    if (name == "subnet-mask")
      lease.mask = ipv4OrEmpty(value);
    else if (name == "routers")
      lease.routers = ipv4List(value);
    else if (name == "domain-name-servers")
      lease.dnsServers = ipv4List(value);
    else if (name == "dhcp-server-identifier")
      lease.server = ipv4OrEmpty(value);
    else if (name == "dhcp-lease-time")
      leaseTime = parseNumber<int64_t>(trim(value));
  }
}

}  // namespace

std::optional<DhcpLease> parseNetworkdLease(std::string_view text, int64_t fileTime) {
  return parseKeyValueLease(text, fileTime);
}

std::optional<DhcpLease> parseNetworkManagerLease(std::string_view text, int64_t fileTime) {
  // dhclient syntax carries its own times, so fileTime is not used on this branch; the last block
  // is the newest because dhclient appends.
  if (looksLikeDhclient(text)) {
    auto leases = parseDhclientLeases(text);
    if (leases.empty()) return std::nullopt;
    return leases.back();
  }
  return parseKeyValueLease(text, fileTime);
}

int64_t parseDhclientTime(std::string_view value) {
  auto words = splitWords(trim(value));
  // "epoch 1000" gives 1000; an unreadable number after "epoch" gives 0.
  if (words.size() >= 2 && words[0] == "epoch") return parseNumber<int64_t>(words[1]).value_or(0);
  if (words.size() < 3) return 0;
  // words[0] is the weekday digit; the date and time are UTC unless "epoch" is used.
  auto date = splitWords(words[1], "/");
  auto time = splitWords(words[2], ":");
  if (date.size() != 3 || time.size() != 3) return 0;
  auto y = parseNumber<int>(date[0]);
  auto mo = parseNumber<unsigned>(date[1]);
  auto d = parseNumber<unsigned>(date[2]);
  auto h = parseNumber<int>(time[0]);
  auto mi = parseNumber<int>(time[1]);
  auto s = parseNumber<int>(time[2]);
  // Any field that is not a number makes the whole time 0.
  if (!y || !mo || !d || !h || !mi || !s) return 0;
  std::chrono::year_month_day ymd{std::chrono::year{*y}, std::chrono::month{*mo},
                                  std::chrono::day{*d}};
  // Seconds up to 60 admit a leap second; an impossible date such as month 13 fails ymd.ok().
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 60 || *h < 0 || *mi < 0 || *s < 0) return 0;
  auto days = std::chrono::sys_days{ymd}.time_since_epoch().count();
  // For example, day 1 after the epoch at 00:01:05 gives 1 * 86400 + 65 = 86465.
  return int64_t{days} * 86400 + *h * 3600 + *mi * 60 + *s;
}

std::vector<DhcpLease> parseDhclientLeases(std::string_view text) {
  std::vector<DhcpLease> leases;
  auto tokens = tokenize(text);
  size_t i = 0;
  while (i < tokens.size()) {
    bool leaseBlock = !tokens[i].punctuation && tokens[i].text == "lease" &&
                      i + 1 < tokens.size() && tokens[i + 1].punctuation &&
                      tokens[i + 1].text == "{";
    if (!leaseBlock) {
      // Skip any other top-level statement or block (lease6, default-duid, ...).
      int depth = 0;
      for (; i < tokens.size(); ++i) {
        const auto& t = tokens[i];
        if (!t.punctuation) continue;
        if (t.text == "{") ++depth;
        // A '}' that brings the depth to zero or below ends the skip, so a stray top-level '}' is
        // consumed alone; a ';' ends it only outside any braces.
        if (t.text == "}" && --depth <= 0) {
          ++i;
          break;
        }
        if (t.text == ";" && depth == 0) {
          ++i;
          break;
        }
      }
      continue;
    }
    // Steps past "lease" and "{".
    i += 2;
    DhcpLease lease;
    std::optional<int64_t> leaseTime;
    std::vector<std::string> statement;
    bool closed = false;
    for (; i < tokens.size(); ++i) {
      const auto& t = tokens[i];
      // The first '}' closes the block; words after its last ';' are never applied.
      if (t.punctuation && t.text == "}") {
        closed = true;
        ++i;
        break;
      }
      if (t.punctuation && t.text == ";") {
        applyDhclientStatement(statement, lease, leaseTime);
        statement.clear();
      } else if (!t.punctuation) {
        statement.push_back(t.text);
      }
    }
    // A block cut off by a truncated file is not a lease dhclient finished writing.
    if (!closed || lease.address.empty()) continue;
    // For example, expires 90000 and dhcp-lease-time 3600 give obtained 86400; if either is
    // missing, obtained stays 0.
    if (lease.expires && leaseTime && *leaseTime > 0) lease.obtained = lease.expires - *leaseTime;
    leases.push_back(std::move(lease));
  }
  return leases;
}

std::optional<DhcpLease> pickCurrentLease(const std::vector<DhcpLease>& candidates,
                                          const std::vector<std::string>& heldAddresses) {
  const DhcpLease* best = nullptr;
  for (const auto& lease : candidates) {
    // Leases for addresses the interface does not hold now are passed over.
    if (std::find(heldAddresses.begin(), heldAddresses.end(), lease.address) == heldAddresses.end())
      continue;
    // Using >= lets a later candidate replace one with equal expiry; a held lease with expires 0
    // still wins when no other held lease is found.
    if (!best || lease.expires >= best->expires) best = &lease;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace vlm::platform::parsers
