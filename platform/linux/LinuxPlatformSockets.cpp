// The socket-table calls of the Linux backend; the work is done by SocketTables.
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/SocketTables.h"

namespace vlm::platform {

Status LinuxPlatform::tcpTable(TcpTableClass tableClass, std::vector<TcpTableRow>& out) {
  return sockets_->Tcp(tableClass, out);
}

Status LinuxPlatform::udpTable(std::vector<UdpTableRow>& out) {
  return sockets_->Udp(out);
}

Status LinuxPlatform::tcp6Table(TcpTableClass tableClass, std::vector<Tcp6TableRow>& out) {
  return sockets_->Tcp6(tableClass, out);
}

Status LinuxPlatform::udp6Table(std::vector<Udp6TableRow>& out) {
  return sockets_->Udp6(out);
}

std::optional<OwnerModule> LinuxPlatform::ownerModule(uint32_t pid) {
  return sockets_->Owner(pid);
}

}  // namespace vlm::platform
