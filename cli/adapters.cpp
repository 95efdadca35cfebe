// velmora adapters [--json]: the meter's adapter list, "All Connections" first, with identity,
// addresses, gateways, DHCP, DNS and WINS state.
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "cli/Command.h"
#include "cli/JsonText.h"
#include "cli/MeterMonitor.h"
#include "core/VLMSystemNetBaseMonitor.h"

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

void AppendText(std::string& o, const TVLMSystemNetBaseAdapter& a) {
  o += "[" + std::to_string(a.AdapterIndex()) + "] " + a.Description() + "\n";
  o += "    name         " + ShownName(a) + "\n";
  if (a.AdapterIndex() == 0) return;  // the pseudo adapter has nothing more
  const std::string address = a.Address();
  o += "    type         " + a.IfType() + "\n";
  o += "    address      " + (address.empty() ? std::string("-") : address) + "\n";
  o += "    ipv4         " + Joined(a.ListIPAddress(), true) + "\n";
  o += "    ipv6         " + JoinedIPv6(a.ListIPv6Address()) + "\n";
  o += "    gateways     " + Joined(a.ListGateway(), false) + "\n";
  const bool dhcp = a.DHCPEnabled();
  o += dhcp ? "    dhcp         enabled" : "    dhcp         disabled";
  if (dhcp) o += ", servers " + Joined(a.ListDHCPServerAddress(), false);
  o += "\n";
  if (const std::string from = a.DHCPLeaseObtained(); !from.empty())
    o += "    lease from   " + from + "\n";
  if (const std::string until = a.DHCPLeaseExpired(); !until.empty())
    o += "    lease until  " + until + "\n";
  o += a.AutoConfigEnabled() ? "    autoconfig   enabled" : "    autoconfig   disabled";
  if (a.AutoConfigActive()) o += ", active";
  o += "\n";
  o += "    dns          " + Joined(a.ListDNSAddress(), false) + "\n";
  const bool wins = a.HaveWINS();
  o += wins ? "    wins         yes" : "    wins         no";
  if (wins)
    o += ", primary " + Joined(a.ListWINSPrimaryAddress(), false) + ", secondary " +
         Joined(a.ListWINSSecondaryAddress(), false);
  o += "\n";
}

// The meter's adapter list, made as the meter makes it, but each adapter is shown as soon as it
// is made and none is kept: the command shows the list once, and on a host with hundreds of
// interfaces holding every adapter only to print it afterwards cost more memory (and page
// faults) than all the rest of the command.
//
// What is shown waits in `Pending` and goes out in blocks; nothing goes out before the listing
// has been read, so a listing that fails prints its error alone.
class TPrintingMonitor : public TVLMSystemNetBaseMonitor {
 public:
  TPrintingMonitor(vlm::platform::Platform& Os, bool Json)
      : TVLMSystemNetBaseMonitor(Os), FJson(Json) {
    if (FJson) FPending = "[";
    InitAdapterList();
    if (FJson) FPending += "]\n";
    Flush();
  }

  std::unique_ptr<TVLMSystemNetBaseAdapter> CreateAdapter(int32_t IfIndex,
                                                          const std::string& IfName) override {
    const TVLMSystemNetBaseAdapter adapter(Os(), this, IfIndex, IfName);
    if (FJson) {
      if (FShown) FPending += ",";
      FPending += Json(adapter);
    } else {
      if (FShown) FPending += "\n";
      AppendText(FPending, adapter);
    }
    ++FShown;
    // The pseudo adapter comes before the listing is read; real ones only after it.
    if (IfIndex != 0 && FPending.size() >= kBlock) Flush();
    return nullptr;  // nothing joins the list
  }

 private:
  // About what the standard output buffers itself: the text never grows much beyond it.
  static constexpr size_t kBlock = 4096;

  void Flush() {
    std::cout.write(FPending.data(), static_cast<std::streamsize>(FPending.size()));
    FPending.clear();
  }

  bool FJson;
  size_t FShown = 0;
  std::string FPending;
};

int Run(vlm::platform::Platform& Os, const ParsedArguments& args) {
  try {
    TPrintingMonitor show(Os, args.Has("--json"));
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "velmora adapters: " << e.what() << "\n";
    return 1;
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
