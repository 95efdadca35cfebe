/*
 * Turns the capture helper's arguments into a CaptureRequest and builds the kernel filter text
 * from it. ParseCaptureRequest walks the arguments once. A shared lambda takes each option's value
 * and refuses repeats, missing values and oversized values. Interface names then go through
 * ValidInterfaceName, addresses through CanonicalAddress, and snapshot lengths through from_chars
 * with a range check. Shown quotes refused text in the error lines. ComposeKernelFilter puts only
 * fixed texts and the re-formatted address into the filter.
 */
#include "helper/CaptureRequest.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>

namespace vlm::helper {

namespace {

constexpr std::size_t kInterfaceNameMax = 15;  // IFNAMSIZ less the terminating zero

// The canonical text of an IPv4 or IPv6 address, or nothing.
std::optional<std::string> CanonicalAddress(const std::string& text) {
  // Sized for in6_addr so the same buffer serves the IPv4 and the IPv6 parse.
  unsigned char bytes[sizeof(in6_addr)];
  char out[INET6_ADDRSTRLEN] = {};
  // Parsing and then formatting again yields one spelling per address, so "2001:DB8::0001" becomes
  // "2001:db8::1"; text accepted by neither family gives nullopt.
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1 &&
      ::inet_ntop(AF_INET, bytes, out, sizeof out))
    return std::string(out);
  if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1 &&
      ::inet_ntop(AF_INET6, bytes, out, sizeof out))
    return std::string(out);
  return std::nullopt;
}

}  // namespace

// Keeps the first 64 bytes. Printable ASCII other than '"' and '\\' passes as it is, and every
// other byte becomes \xHH. For example, a tab becomes \x09, and a 70-byte text ends in ...".
std::string Shown(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text.substr(0, 64)) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      // High nibble first, then low: '"' (0x22) becomes \x22.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + (text.size() > 64 ? "...\"" : "\"");
}

bool ValidInterfaceName(const std::string& name) {
  // "." and ".." are refused even though every byte of them passes the per-byte test below; a
  // 16-byte name already fails on length.
  if (name.empty() || name.size() > kInterfaceNameMax || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c == ':' || c == '\0' || std::isspace(c)) return false;
  return true;
}

// Options may come in any order, each at most once; the first refusal stops parsing and leaves its
// one-line reason in `error`.
std::optional<CaptureRequest> ParseCaptureRequest(const std::vector<std::string>& args,
                                                  std::string& error) {
  CaptureRequest request;
  bool haveInterface = false, haveSnapLen = false, havePromisc = false, haveHost = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Checked before the option is compared, so an oversized unknown argument is reported by its
    // length rather than as unknown.
    if (option.size() > kMaxArgumentBytes) {
      error = "argument " + std::to_string(i + 1) + " is longer than " +
              std::to_string(kMaxArgumentBytes) + " bytes";
      return std::nullopt;
    }
    // Marks the option as seen before checking that a value follows. Advances `i` past the value,
    // so the outer loop resumes at the next option.
    auto value = [&](bool& seen) -> const std::string* {
      if (seen) {
        error = option + " given twice";
        return nullptr;
      }
      seen = true;
      if (i + 1 >= args.size()) {
        error = option + " needs a value";
        return nullptr;
      }
      // The next argument is taken as the value whatever it looks like: "--interface --host" asks
      // for an interface named "--host".
      const std::string& v = args[++i];
      if (v.size() > kMaxArgumentBytes) {
        error = option + ": value longer than " + std::to_string(kMaxArgumentBytes) + " bytes";
        return nullptr;
      }
      return &v;
    };
    if (option == "--interface") {
      const std::string* v = value(haveInterface);
      if (!v) return std::nullopt;
      if (!ValidInterfaceName(*v)) {
        error = "--interface: " + Shown(*v) +
                " is no valid interface name (1 to 15 bytes, no '/', ':' or white space)";
        return std::nullopt;
      }
      request.interfaceName = *v;
    } else if (option == "--snaplen") {
      const std::string* v = value(haveSnapLen);
      if (!v) return std::nullopt;
      int n = 0;
      // from_chars takes no sign or spaces. "70x" fails the end check, "67" fails the range, and a
      // value too large for int fails with result_out_of_range.
      const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
      if (ec != std::errc() || end != v->data() + v->size() || n < kMinSnapLen || n > kMaxSnapLen) {
        error = "--snaplen: " + Shown(*v) + " is not a number from " + std::to_string(kMinSnapLen) +
                " to " + std::to_string(kMaxSnapLen);
        return std::nullopt;
      }
      request.snapLen = n;
    } else if (option == "--host") {
      const std::string* v = value(haveHost);
      if (!v) return std::nullopt;
      const auto address = CanonicalAddress(*v);
      if (!address) {
        error = "--host: " + Shown(*v) + " is not an IPv4 or IPv6 address";
        return std::nullopt;
      }
      request.host = *address;
    } else if (option == "--no-promiscuous") {
      if (havePromisc) {
        error = option + " given twice";
        return std::nullopt;
      }
      havePromisc = true;
      request.promiscuous = false;
    } else {
      error = "unknown argument " + Shown(option);
      return std::nullopt;
    }
  }
  // Only the interface is mandatory; snapLen, promiscuous and host keep CaptureRequest's defaults.
  if (!haveInterface) {
    error = "--interface is required";
    return std::nullopt;
  }
  return request;
}

std::string ComposeKernelFilter(const CaptureRequest& request, bool vlanTags) {
  std::string inner = "ip or ip6";
  // The address went through inet_pton and inet_ntop: only digits, hex letters, '.' and ':'.
  if (!request.host.empty()) inner = "(ip or ip6) and host " + request.host;
  // Untagged link types get the inner test alone.
  if (!vlanTags) return inner;
  // Each "vlan" moves the offsets of everything after it in the expression, so the tagged
  // alternatives repeat the whole test inside the "vlan" that precedes them.
  return inner + " or (vlan and (" + inner + " or (vlan and (" + inner + "))))";
}

const char* CaptureUsage() {
  return "usage: velmora-capture --interface NAME [--snaplen N] [--host ADDRESS] "
         "[--no-promiscuous]\n"
         "Captures IPv4 and IPv6 packets on one interface and writes them to standard output "
         "as pcapng.\n";
}

}  // namespace vlm::helper
