// Per-socket byte counting at the cgroup2 root. Needs no kernel BTF: only stable context
// fields and helpers are used, so the object loads on kernels built without it.
//
// cgroup_skb sees every packet that a local socket sends or receives, in every network
// namespace, with the skb at its network header: skb->len is the layer-3 length. A GSO skb
// stands for gso_segs packets on the wire, each with its own network and transport headers, so
// the headers are read once and added for every segment after the first.
// The kernel's types first: libbpf's helper declarations use them.
#include <linux/bpf.h>
#include <linux/errno.h>
#include <linux/in.h>

#include <bpf/bpf_helpers.h>

#include "ledger.h"

char LICENSE[] SEC("license") = "GPL";

#define VLM_MAX_FLOWS 65536
#define VLM_MAX_SOCKETS 65536

struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, VLM_MAX_SOCKETS);
  __type(key, __u64);
  __type(value, struct vlm_owner);
} owners SEC(".maps");

// Sockets released, with the time (ns since boot): the reader drops their entries once the
// bytes still queued in them have had time to leave.
struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, VLM_MAX_SOCKETS);
  __type(key, __u64);
  __type(value, __u64);
} released SEC(".maps");

// Per-CPU: each CPU adds to its own copy, no atomics on the packet path.
struct {
  __uint(type, BPF_MAP_TYPE_PERCPU_HASH);
  __uint(max_entries, VLM_MAX_FLOWS);
  __type(key, struct vlm_flow_key);
  __type(value, struct vlm_flow_value);
} flows SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, VLM_MAX_SOCKETS);
  __type(key, struct vlm_port_key);
  __type(value, struct vlm_owner);
} ports SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
  __uint(max_entries, VLM_FAIL_SLOTS);
  __type(key, __u32);
  __type(value, __u64);
} failures SEC(".maps");

static __always_inline void fail(__u32 slot) {
  __u64* n = bpf_map_lookup_elem(&failures, &slot);
  if (n) *n += 1;
}

// Network plus transport header length of the packet at the skb's start; 0 when unknown.
static __always_inline __u32 header_length(struct __sk_buff* skb) {
  __u8 first = 0;
  if (bpf_skb_load_bytes(skb, 0, &first, 1)) return 0;
  __u32 network = 0;
  __u8 protocol = 0;
  if ((first >> 4) == 4) {
    network = (first & 0x0f) * 4;
    if (bpf_skb_load_bytes(skb, 9, &protocol, 1)) return 0;
  } else if ((first >> 4) == 6) {
    network = 40;
    if (bpf_skb_load_bytes(skb, 6, &protocol, 1)) return 0;
  } else {
    return 0;
  }
  if (protocol == IPPROTO_UDP) return network + 8;
  if (protocol != IPPROTO_TCP) return network;
  __u8 offset = 0;
  if (network > 60 || bpf_skb_load_bytes(skb, network + 12, &offset, 1)) return network;
  return network + (offset >> 4) * 4;
}

static __always_inline void count(struct __sk_buff* skb, int egress) {
  if (!skb->sk) return;
  struct vlm_flow_key key = {};
  key.cookie = bpf_get_socket_cookie(skb);
  key.ifindex = skb->ifindex;
  __u32 segments = skb->gso_segs;
  if (segments == 0) segments = 1;
  __u64 extra = 0;
  if (segments > 1) extra = (__u64)(segments - 1) * header_length(skb);

  struct vlm_flow_value* value = bpf_map_lookup_elem(&flows, &key);
  if (!value) {
    struct vlm_flow_value zero = {};
    zero.netns = bpf_get_netns_cookie(skb);
    // Another CPU may have made it in between: EEXIST is fine, look it up again.
    long error = bpf_map_update_elem(&flows, &key, &zero, BPF_NOEXIST);
    if (error && error != -EEXIST) {
      fail(VLM_FAIL_FLOW_INSERT);
      return;
    }
    value = bpf_map_lookup_elem(&flows, &key);
    if (!value) {
      fail(VLM_FAIL_FLOW_INSERT);
      return;
    }
    // A socket's first packet here: a connection accepted on a bound port has no owner of its
    // own (accepted sockets pass no sock_create) and belongs to whoever bound the port. Asked
    // once per socket and interface, not per packet.
    if (!bpf_map_lookup_elem(&owners, &key.cookie)) {
      // Loaded and checked again here: the verifier forgets the check above across the calls.
      struct bpf_sock* any = skb->sk;
      struct bpf_sock* sk = any ? bpf_sk_fullsock(any) : 0;
      if (sk) {
        struct vlm_port_key port = {};
        port.netns = zero.netns;
        port.protocol = sk->protocol;
        port.port = sk->src_port;
        struct vlm_owner* owner = bpf_map_lookup_elem(&ports, &port);
        if (owner && bpf_map_update_elem(&owners, &key.cookie, owner, BPF_NOEXIST) == -E2BIG)
          fail(VLM_FAIL_OWNER_INSERT);
      }
    }
  }
  if (egress) {
    value->tx_bytes += skb->len;
    value->tx_packets += 1;
    value->tx_segments += segments;
    value->tx_extra += extra;
  } else {
    value->rx_bytes += skb->len;
    value->rx_packets += 1;
    value->rx_segments += segments;
    value->rx_extra += extra;
  }
}

// Both programs only count: they always let the packet pass.
SEC("cgroup_skb/ingress")
int vlm_ingress(struct __sk_buff* skb) {
  count(skb, 0);
  return 1;
}

SEC("cgroup_skb/egress")
int vlm_egress(struct __sk_buff* skb) {
  count(skb, 1);
  return 1;
}

static __always_inline void current_owner(struct bpf_sock* sk, struct vlm_owner* owner) {
  owner->tgid = bpf_get_current_pid_tgid() >> 32;
  owner->uid = (__u32)bpf_get_current_uid_gid();
  owner->cgroup_id = bpf_get_current_cgroup_id();
  owner->netns = bpf_get_netns_cookie(sk);
  bpf_get_current_comm(owner->comm, sizeof(owner->comm));
}

SEC("cgroup/sock_create")
int vlm_sock_create(struct bpf_sock* sk) {
  struct vlm_owner owner = {};
  __u64 cookie = bpf_get_socket_cookie(sk);
  current_owner(sk, &owner);
  if (bpf_map_update_elem(&owners, &cookie, &owner, BPF_ANY)) fail(VLM_FAIL_OWNER_INSERT);
  return 1;
}

// The process that binds a port owns it: the socket's creator may have handed it on (a
// service manager's socket activation), the binder is the one that will accept on it.
static __always_inline int bound(struct bpf_sock* sk) {
  struct vlm_port_key port = {};
  struct vlm_owner owner = {};
  port.netns = bpf_get_netns_cookie(sk);
  port.protocol = sk->protocol;
  port.port = sk->src_port;
  current_owner(sk, &owner);
  if (bpf_map_update_elem(&ports, &port, &owner, BPF_ANY)) fail(VLM_FAIL_OWNER_INSERT);
  return 1;
}

SEC("cgroup/post_bind4")
int vlm_post_bind4(struct bpf_sock* sk) {
  return bound(sk);
}

SEC("cgroup/post_bind6")
int vlm_post_bind6(struct bpf_sock* sk) {
  return bound(sk);
}

SEC("cgroup/sock_release")
int vlm_sock_release(struct bpf_sock* sk) {
  __u64 cookie = bpf_get_socket_cookie(sk);
  __u64 now = bpf_ktime_get_ns();
  if (bpf_map_update_elem(&released, &cookie, &now, BPF_ANY)) fail(VLM_FAIL_RELEASE_INSERT);
  return 1;
}
