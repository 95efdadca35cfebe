// What a caller may ask of the capture helper, checked before anything is opened.
//
// The helper runs with capabilities on behalf of any member of its group, so every argument is
// outside input: the adapter name is checked the way the kernel checks interface names, and the
// kernel filter is composed here from fixed texts and a re-formatted address. No text of the
// caller ever reaches the filter compiler as it was given.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vlm::helper {

struct CaptureRequest {
  std::string interfaceName;
  int snapLen = 65535 + 64;  // whole frames unless a shorter snapshot is asked for
  bool promiscuous = true;
  std::string host;  // an IPv4 or IPv6 address in its canonical text, or empty
};

// The longest argument taken at all; longer ones are refused before they are looked at.
inline constexpr std::size_t kMaxArgumentBytes = 256;
inline constexpr int kMinSnapLen = 68;
inline constexpr int kMaxSnapLen = 262144;  // libpcap's own ceiling

// True for a name the kernel would accept for an interface (dev_valid_name): 1 to 15 bytes,
// not "." or "..", no '/', ':' or white space. Quotes or ';' are valid names and are only ever
// handed to libpcap as a name, never to a shell or the filter.
bool ValidInterfaceName(const std::string& name);

// Parses the helper's arguments (without the program name). On failure `error` holds one line
// that says which argument is refused and why.
std::optional<CaptureRequest> ParseCaptureRequest(const std::vector<std::string>& args,
                                                  std::string& error);

// The kernel filter for the request: IPv4 and IPv6, behind up to two VLAN tags where the link
// type carries them, narrowed to the host when one was asked for.
std::string ComposeKernelFilter(const CaptureRequest& request, bool vlanTags);

// An argument as messages quote it: cut to 64 bytes, everything but printable ASCII escaped, so
// that a hostile argument cannot write to the caller's terminal.
std::string Shown(const std::string& text);

// The usage text.
const char* CaptureUsage();

}  // namespace vlm::helper
