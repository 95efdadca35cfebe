// Who is at the other end of a connected local (AF_UNIX) socket.
#pragma once

namespace vlm::platform {

// True when the peer of the connected local socket `fd` runs as the same user as this process
// (SO_PEERCRED). False when it cannot be told.
bool PeerIsSameUser(int fd);

}  // namespace vlm::platform
