#include "QvorShareLib/LibUtils/QvorNetSnifferPcapLibrary.h"

namespace {

struct TProcessLibrary {
  std::unique_ptr<TQVPcapLibrary> Library;
  std::string Error;
};

const TProcessLibrary& ProcessLibrary() {
  // Made once, by whichever thread asks first; never destroyed (a capture handle may be closed
  // late, by objects whose destruction order is not ours to fix).
  static const TProcessLibrary* loaded = [] {
    auto* state = new TProcessLibrary;
    state->Library = TQVPcapLibrary::Load(TQVPcapLibrary::FileName, state->Error);
    return state;
  }();
  return *loaded;
}

}  // namespace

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
  return ProcessLibrary().Library.get();
}

const std::string& TQVPcapLibrary::Unavailable() {
  return ProcessLibrary().Error;
}
