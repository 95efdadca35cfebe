/*
 * Loads the packet capture shared library and resolves every function named by
 * QV_PCAP_LIBRARY_FUNCTIONS into the object's members, so Load returns either a complete object or
 * null with the reason in Error. Get and Unavailable hand out the instance and load error held by
 * ProcessLibrary<TQVPcapLibrary>.
 */
#include "QvorShareLib/LibUtils/QvorNetSnifferPcapLibrary.h"

TQVPcapLibrary::TQVPcapLibrary(std::unique_ptr<vlm::platform::SharedLibrary> Library)
    : FLibrary(std::move(Library)) {}

std::unique_ptr<TQVPcapLibrary> TQVPcapLibrary::Load(const std::string& File, std::string& Error) {
  Error.clear();
  auto library = std::make_unique<vlm::platform::SharedLibrary>(File);
  if (!library->loaded()) {
    Error = "the packet capture library " + File + " is not installed or does not load (" +
            library->error() + "); capture needs the package libpcap0.8";
    return nullptr;
  }
  std::unique_ptr<TQVPcapLibrary> pcap(new TQVPcapLibrary(std::move(library)));
// The first name that fails to resolve ends the load: returning null destroys the partly filled
// object.
#define QV_PCAP_LIBRARY_RESOLVE(name)                                            \
  if (!pcap->FLibrary->resolve(pcap->name, #name)) {                             \
    Error = "the packet capture library " + File + " lacks the function " #name; \
    return nullptr;                                                              \
  }
  QV_PCAP_LIBRARY_FUNCTIONS(QV_PCAP_LIBRARY_RESOLVE)
#undef QV_PCAP_LIBRARY_RESOLVE
  return pcap;
}

const TQVPcapLibrary* TQVPcapLibrary::Get() {
  return vlm::platform::ProcessLibrary<TQVPcapLibrary>::get();
}

const std::string& TQVPcapLibrary::Unavailable() {
  return vlm::platform::ProcessLibrary<TQVPcapLibrary>::error();
}
