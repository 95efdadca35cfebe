// The packet capture library (libpcap), loaded when a capture is first made.
//
// The programs do not link libpcap: linking it maps the library and what it depends on (D-Bus,
// libsystemd, libgcrypt and the compression libraries) into every process at start, and the
// recording service captures only when it keeps the per-application history. The first sniffer
// loads "libpcap.so.0.8" and resolves the functions it calls into this table; pcap/pcap.h is
// used for its types only. The library stays loaded until the process ends.
#pragma once

#include <pcap/pcap.h>

#include <memory>
#include <string>

#include "platform/loader/SharedLibrary.h"

// Every libpcap function the sniffers call, one entry each. A call to anything not listed here
// does not link: add it here.
#define QV_PCAP_LIBRARY_FUNCTIONS(F) \
  F(pcap_activate)                   \
  F(pcap_close)                      \
  F(pcap_compile)                    \
  F(pcap_create)                     \
  F(pcap_datalink)                   \
  F(pcap_datalink_val_to_name)       \
  F(pcap_dispatch)                   \
  F(pcap_freecode)                   \
  F(pcap_get_selectable_fd)          \
  F(pcap_geterr)                     \
  F(pcap_lib_version)                \
  F(pcap_set_buffer_size)            \
  F(pcap_set_datalink)               \
  F(pcap_set_promisc)                \
  F(pcap_set_snaplen)                \
  F(pcap_set_timeout)                \
  F(pcap_setfilter)                  \
  F(pcap_setnonblock)                \
  F(pcap_stats)

class TQVPcapLibrary {
 public:
  // The library's file name; the dynamic loader looks for it in its usual places.
  static constexpr const char* FileName = "libpcap.so.0.8";

  // The process's libpcap, loaded on the first call; null when it cannot be used.
  static const TQVPcapLibrary* Get();
  // Why the process's libpcap cannot be used (loading it on the first call); empty when it can.
  static const std::string& Unavailable();

  // Loads `File` and resolves every function. Null when the file does not load or lacks one
  // of them; `Error` then says which and why.
  static std::unique_ptr<TQVPcapLibrary> Load(const std::string& File, std::string& Error);

#define QV_PCAP_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
  QV_PCAP_LIBRARY_FUNCTIONS(QV_PCAP_LIBRARY_MEMBER)
#undef QV_PCAP_LIBRARY_MEMBER

 private:
  explicit TQVPcapLibrary(std::unique_ptr<vlm::platform::SharedLibrary> Library);
  std::unique_ptr<vlm::platform::SharedLibrary> FLibrary;
};
