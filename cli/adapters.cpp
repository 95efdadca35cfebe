// velmora adapters [--json]: the meter's adapter list, "All Connections" first, with identity,
// addresses, gateways, DHCP, DNS and WINS state.
#include <iostream>
#include <sstream>
#include <string>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "cli/Command.h"
#include "cli/JsonText.h"
#include "cli/MeterMonitor.h"

namespace vlm::cli {
namespace {

// The adapter model keeps one item with empty texts for lists the platform has nothing for;
// on the command line an empty item is simply not shown.
TVLMAddressList Present(const TVLMAddressList& List) {
  TVLMAddressList out;
  for (const auto& item : List)
    if (!item.IpAddress.empty()) out.push_back(item);
  return out;
}

std::string JsonAddresses(const TVLMAddressList& List) {
  std::string out = "[";
  for (const auto& item : Present(List)) {
    if (out.size() > 1) out += ",";
    out += JsonString(item.IpAddress);
  }
  return out + "]";
}

std::string JsonAddressesWithMask(const TVLMAddressList& List) {
  std::string out = "[";
  for (const auto& item : Present(List)) {
    if (out.size() > 1) out += ",";
    out +=
        "{\"address\":" + JsonString(item.IpAddress) + ",\"mask\":" + JsonString(item.IpMask) + "}";
  }
  return out + "]";
}

std::string JsonIPv6(const TVLMIPv6AddressList& List) {
  std::string out = "[";
  for (const auto& item : List) {
    if (out.size() > 1) out += ",";
    out += "{\"address\":" + JsonString(item.Address) +
           ",\"prefix\":" + std::to_string(item.Prefix) + ",\"scope\":" + JsonString(item.Scope) +
           "}";
  }
  return out + "]";
}

// "2001:db8::1/64 global, fe80::1/64 link", or "-".
std::string JoinedIPv6(const TVLMIPv6AddressList& List) {
  std::string out;
  for (const auto& item : List) {
    if (!out.empty()) out += ", ";
    out += item.Address + "/" + std::to_string(item.Prefix) + " " + item.Scope;
  }
  return out.empty() ? "-" : out;
}

std::string Json(const TVLMSystemNetBaseAdapter& a) {
  std::ostringstream o;
  o << "{\"index\":" << a.AdapterIndex() << ",\"name\":" << JsonString(ShownName(a))
    << ",\"description\":" << JsonString(a.Description()) << ",\"type\":" << JsonString(a.IfType())
    << ",\"address\":" << JsonString(a.Address()) << ",\"tcpip_name\":" << JsonString(a.TCPIPName())
    << ",\"npf_name\":" << JsonString(a.NPFName()) << ",\"mounted\":" << JsonBool(a.Mounted())
    << ",\"ipv4\":" << JsonAddressesWithMask(a.ListIPAddress())
    << ",\"current_ipv4\":" << JsonAddressesWithMask(a.ListCurrentIPAddress())
    << ",\"ipv6\":" << JsonIPv6(a.ListIPv6Address())
    << ",\"gateways\":" << JsonAddresses(a.ListGateway())
    << ",\"dhcp\":{\"enabled\":" << JsonBool(a.DHCPEnabled())
    << ",\"servers\":" << JsonAddresses(a.ListDHCPServerAddress())
    << ",\"lease_obtained\":" << JsonString(a.DHCPLeaseObtained())
    << ",\"lease_expires\":" << JsonString(a.DHCPLeaseExpired()) << "}"
    << ",\"autoconfig\":{\"enabled\":" << JsonBool(a.AutoConfigEnabled())
    << ",\"active\":" << JsonBool(a.AutoConfigActive()) << "}"
    << ",\"dns\":" << JsonAddresses(a.ListDNSAddress())
    << ",\"current_dns\":" << JsonAddresses(a.ListCurrentDNSAddress())
    << ",\"wins\":{\"enabled\":" << JsonBool(a.HaveWINS())
    << ",\"primary\":" << JsonAddresses(a.ListWINSPrimaryAddress())
    << ",\"secondary\":" << JsonAddresses(a.ListWINSSecondaryAddress()) << "}}";
  return o.str();
}

std::string Joined(const TVLMAddressList& List, bool WithMask) {
  std::string out;
  for (const auto& item : Present(List)) {
    if (!out.empty()) out += ", ";
    out += item.IpAddress;
    if (WithMask && !item.IpMask.empty()) out += "/" + item.IpMask;
  }
  return out.empty() ? "-" : out;
}

void PrintText(std::ostream& o, const TVLMSystemNetBaseAdapter& a) {
  o << "[" << a.AdapterIndex() << "] " << a.Description() << "\n";
  o << "    name         " << ShownName(a) << "\n";
  if (a.AdapterIndex() == 0) return;  // the pseudo adapter has nothing more
  o << "    type         " << a.IfType() << "\n";
  o << "    address      " << (a.Address().empty() ? "-" : a.Address()) << "\n";
  o << "    ipv4         " << Joined(a.ListIPAddress(), true) << "\n";
  o << "    ipv6         " << JoinedIPv6(a.ListIPv6Address()) << "\n";
  o << "    gateways     " << Joined(a.ListGateway(), false) << "\n";
  o << "    dhcp         " << (a.DHCPEnabled() ? "enabled" : "disabled");
  if (a.DHCPEnabled()) o << ", servers " << Joined(a.ListDHCPServerAddress(), false);
  o << "\n";
  if (!a.DHCPLeaseObtained().empty()) o << "    lease from   " << a.DHCPLeaseObtained() << "\n";
  if (!a.DHCPLeaseExpired().empty()) o << "    lease until  " << a.DHCPLeaseExpired() << "\n";
  o << "    autoconfig   " << (a.AutoConfigEnabled() ? "enabled" : "disabled")
    << (a.AutoConfigActive() ? ", active" : "") << "\n";
  o << "    dns          " << Joined(a.ListDNSAddress(), false) << "\n";
  o << "    wins         " << (a.HaveWINS() ? "yes" : "no");
  if (a.HaveWINS())
    o << ", primary " << Joined(a.ListWINSPrimaryAddress(), false) << ", secondary "
      << Joined(a.ListWINSSecondaryAddress(), false);
  o << "\n";
}

int Run(vlm::platform::Platform& Os, const ParsedArguments& args) {
  const bool json = args.Has("--json");
  const std::unique_ptr<MeterMonitor> monitor = OpenMeterMonitor(Os, "adapters");
  if (!monitor) return 1;
  const size_t n = monitor->AdapterCount();
  if (json) {
    std::cout << "[";
    for (size_t i = 0; i < n; ++i) std::cout << (i ? "," : "") << Json(*monitor->Adapter(i));
    std::cout << "]\n";
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (i) std::cout << "\n";
      PrintText(std::cout, *monitor->Adapter(i));
    }
  }
  return 0;
}

const Registration kRegistration{
    {"adapters",
     "the adapters the meter watches, with addresses, gateways, DHCP and DNS",
     {.Options = {JsonOption()},
      .Notes = "\"All Connections\" (index 0, the sum of every adapter) comes first, then every\n"
               "network interface except loopback, in interface-index order."},
     Run}};

}  // namespace
}  // namespace vlm::cli
