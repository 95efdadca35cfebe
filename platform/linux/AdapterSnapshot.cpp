#include "platform/linux/AdapterSnapshot.h"

#include <linux/rtnetlink.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/RouteQueries.h"

namespace vlm::platform {

bool AdapterSnapshot::stillCurrent(const std::optional<NetworkNamespaceId>& space,
                                   std::chrono::steady_clock::time_point now) {
  if (!valid_ || !socket_ || !space || space != space_ || process_ != ::getpid() ||
      now - lastUsed_ > idle_)
    return false;
  if (socket_->takeNotifications() != 0) return false;
  if (events_.any) return false;
  lastUsed_ = now;
  return true;
}

int AdapterSnapshot::current(std::chrono::steady_clock::time_point now) {
  if (stillCurrent(threadNetworkNamespace(), now)) return 0;
  return read(now);
}

int AdapterSnapshot::read(std::chrono::steady_clock::time_point now) {
  valid_ = false;
  const std::optional<NetworkNamespaceId> space = threadNetworkNamespace();
  // The socket is kept only where the namespace can be told; otherwise every question reads
  // afresh on a socket of its own, as a namespace change could not be noticed.
  if (!socket_ || !space || space != space_ || process_ != ::getpid()) {
    socket_.reset();
    events_ = {};
    int error = 0;
    auto socket =
        std::make_unique<NetlinkSocket>(error, &events_, RTMGRP_LINK | RTMGRP_IPV4_IFADDR);
    if (error) return error;
    // Without strict checking the route dump below sends every table.
    strict_ = socket->requestStrictChecking();
    socket_ = std::move(socket);
    space_ = space;
    process_ = ::getpid();
  }
  // Notifications queued before the dump are older than it: the dump already holds their news.
  if (int error = socket_->takeNotifications()) {
    socket_.reset();
    return error;
  }
  events_ = {};
  Dump fresh;
  int error = 0;
  // Routes only of the main table: the gateways are its default routes, and the local table
  // holds two routes or more for every address of the machine.
  if ((error = dumpLinks(*socket_, fresh.links)) ||
      (error = dumpAddresses(*socket_, fresh.addresses, fresh.addresses6)) ||
      (error =
           dumpIpv4Routes(*socket_, fresh.routes, strict_ ? uint8_t{RT_TABLE_MAIN} : uint8_t{0})))
    return error;
  // By index, so that an adapter finds its own in a search; stable, since the kernel lists an
  // interface's primary address first.
  constexpr auto byIndex = [](const auto& a, const auto& b) { return a.index < b.index; };
  std::sort(fresh.links.begin(), fresh.links.end(), byIndex);
  std::stable_sort(fresh.addresses.begin(), fresh.addresses.end(), byIndex);
  std::stable_sort(fresh.addresses6.begin(), fresh.addresses6.end(), byIndex);
  dump_ = std::move(fresh);
  ++dumpsRead_;
  // A change while the dump was being sent may be in it or not: the next question reads again.
  valid_ = space.has_value() && !events_.any;
  events_ = {};
  lastUsed_ = now;
  if (!space) socket_.reset();
  return 0;
}

}  // namespace vlm::platform
