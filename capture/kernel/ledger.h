// The records the kernel programs and their reader share. Plain fixed-size C types only: this
// header is compiled both by clang for the BPF target and by the C++ compiler for the reader.
#ifndef VELMORA_LEDGER_H
#define VELMORA_LEDGER_H

#include <linux/types.h>

#define VLM_LEDGER_COMM_LEN 16

// Who made a socket: recorded when the socket is created (or, for a socket made before the
// programs were attached or handed out by accept(), found later by the owners iterator).
struct vlm_owner {
  __u32 tgid;
  __u32 uid;
  __u64 cgroup_id;  // cgroup2 id (the inode number of its folder)
  __u64 netns;      // network namespace cookie
  char comm[VLM_LEDGER_COMM_LEN];
};

// One socket's traffic on one interface. The interface's network namespace is the socket's
// (a socket's packets only cross the devices of its own namespace), so it is not part of the
// key that every packet hashes: it is in the value, written once when the entry is made.
struct vlm_flow_key {
  __u64 cookie;  // socket cookie
  __u32 ifindex;
  __u32 pad;
};

// Layer-3 bytes, counted both ways an interface may count them: per skb (veth, virtio and
// loopback count a GSO skb as one packet of its length) and per segment on the wire (a NIC
// that segments counts each segment with its own headers: the `extra` bytes are the network
// and transport headers of a GSO skb's segments after the first).
struct vlm_flow_value {
  __u64 rx_bytes;
  __u64 tx_bytes;
  __u64 rx_packets;  // skbs
  __u64 tx_packets;
  __u64 rx_segments;  // wire segments (gso_segs, or 1)
  __u64 tx_segments;
  __u64 rx_extra;
  __u64 tx_extra;
  // Network namespace cookie of the socket. Per-CPU maps: only the copy of the CPU that made
  // the entry holds it, the kernel zero-fills the other CPUs' copies.
  __u64 netns;
};

// A bound port (TCP listener or bound UDP socket): the connections accepted on it belong to
// whoever bound it.
struct vlm_port_key {
  __u64 netns;
  __u32 protocol;
  __u32 port;  // host order
};

// Slots of the failure counters.
enum vlm_ledger_failure {
  VLM_FAIL_FLOW_INSERT = 0,   // a socket's traffic could not get an entry: bytes lost
  VLM_FAIL_OWNER_INSERT = 1,  // a socket's owner could not be kept
  VLM_FAIL_RELEASE_INSERT = 2,
  VLM_FAIL_SLOTS = 4,
};

#endif
