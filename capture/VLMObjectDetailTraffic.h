// One row of the connection and process detail: a listening endpoint, a TCP connection, an
// address pair seen in captured packets (activity), or a process summed from activity rows.
//
// "Speed" here is always the bytes counted in one detail cycle (about a second); it is never
// divided by the measured length of the cycle. Byte values are 64-bit: a process's running total
// passes 4 GiB within a minute on a fast link.
#pragma once

#include <cstdint>
#include <string>

class TVLMObjectDetailTraffic {
 public:
  static constexpr const char* kUnknownState = "UNKNOWN";

  TVLMObjectDetailTraffic() = default;

  // Speeds to 0 and NeedToBeFree to true; the bandwidths stay.
  void ResetRateSpeed() {
    FTxSpeed = FRxSpeed = FTotalSpeed = 0;
    FNeedToBeFree = true;
  }

  const std::string& PathFile() const { return FPathFile; }
  void SetPathFile(std::string V) { FPathFile = std::move(V); }
  const std::string& ProgramName() const { return FProgramName; }
  void SetProgramName(std::string V) { FProgramName = std::move(V); }
  uint32_t PID() const { return FPID; }
  void SetPID(uint32_t V) { FPID = V; }
  const std::string& LocalAddress() const { return FLocalAddress; }
  void SetLocalAddress(std::string V) { FLocalAddress = std::move(V); }
  uint16_t LocalPort() const { return FLocalPort; }
  void SetLocalPort(uint16_t V) { FLocalPort = V; }
  const std::string& RemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(std::string V) { FRemoteAddress = std::move(V); }
  uint16_t RemotePort() const { return FRemotePort; }
  void SetRemotePort(uint16_t V) { FRemotePort = V; }
  uint64_t RxSpeed() const { return FRxSpeed; }
  void SetRxSpeed(uint64_t V) { FRxSpeed = V; }
  uint64_t TxSpeed() const { return FTxSpeed; }
  void SetTxSpeed(uint64_t V) { FTxSpeed = V; }
  uint64_t TotalSpeed() const { return FTotalSpeed; }
  void SetTotalSpeed(uint64_t V) { FTotalSpeed = V; }
  uint64_t RxBandwidth() const { return FRxBandwidth; }
  void SetRxBandwidth(uint64_t V) { FRxBandwidth = V; }
  uint64_t TxBandwidth() const { return FTxBandwidth; }
  void SetTxBandwidth(uint64_t V) { FTxBandwidth = V; }
  uint64_t TotalBandwidth() const { return FTotalBandwidth; }
  void SetTotalBandwidth(uint64_t V) { FTotalBandwidth = V; }
  uint16_t AdapterIndex() const { return FAdapterIndex; }
  void SetAdapterIndex(uint16_t V) { FAdapterIndex = V; }
  const std::string& Protocol() const { return FProtocol; }
  void SetProtocol(std::string V) { FProtocol = std::move(V); }
  bool NeedToBeFree() const { return FNeedToBeFree; }
  void SetNeedToBeFree(bool V) { FNeedToBeFree = V; }
  bool FlagSent() const { return FFlagSent; }
  void SetFlagSent(bool V) { FFlagSent = V; }
  const std::string& TCPState() const { return FTCPState; }
  void SetTCPState(std::string V) { FTCPState = std::move(V); }
  const std::string& AdapterName() const { return FAdapterName; }
  void SetAdapterName(std::string V) { FAdapterName = std::move(V); }

 private:
  std::string FPathFile;     // module path of the owner; empty when no owner was found
  std::string FProgramName;  // file name, no folder
  uint32_t FPID = 0;         // 0 when no owner was found
  std::string FLocalAddress;
  uint16_t FLocalPort = 0;  // host order on listening/connection rows, network order on activity
  std::string FRemoteAddress;
  uint16_t FRemotePort = 0;
  uint64_t FRxSpeed = 0;
  uint64_t FTxSpeed = 0;
  uint64_t FTotalSpeed = 0;
  uint64_t FRxBandwidth = 0;  // process rows: bytes since the row was created
  uint64_t FTxBandwidth = 0;
  uint64_t FTotalBandwidth = 0;
  uint16_t FAdapterIndex = 0;  // the adapter's index, truncated to 16 bits
  std::string FProtocol;       // "TCP"/"UDP" (listening), packet type (activity), "" (connection)
  bool FNeedToBeFree = false;  // activity rows: not refreshed since the last reset
  bool FFlagSent = false;      // activity rows: direction of the packet that created the row
  std::string FTCPState = kUnknownState;
  std::string FAdapterName;
};

// The PID as lists show it: "-" for a row whose owner is unknown (id 0: there is no process 0
// on Linux), else the decimal id.
inline std::string PidText(const TVLMObjectDetailTraffic& Row) {
  return Row.PID() == 0 ? std::string("-") : std::to_string(Row.PID());
}
