/*
 * Compares the socket peer's uid, as the kernel reports it, with this process's effective uid; any
 * failure gives false.
 */
#include "platform/session/PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace vlm::platform {

bool PeerIsSameUser(int fd) {
  struct ucred peer {};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
    return false;
  return peer.uid == ::geteuid();
}

}  // namespace vlm::platform
