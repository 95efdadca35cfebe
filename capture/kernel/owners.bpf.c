// Finds the owners of sockets that passed no sock_create while the programs were attached:
// sockets opened before the service started, and sockets handed out by accept() (the kernel
// clones those from the listener, without a sock_create). A task/file iterator walks every
// open file of every process; each socket that has a cookie (it carried traffic) and no owner
// yet gets the process that holds it.
//
// This one reads kernel structures, so it needs the kernel's BTF (CO-RE). The structures are
// declared here with only the fields read, instead of a generated vmlinux.h, so that the build
// does not depend on the build machine's kernel; libbpf relocates the offsets at load time.
// The kernel's types first: libbpf's helper declarations use them.
#include <linux/bpf.h>

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

#include "ledger.h"

char LICENSE[] SEC("license") = "GPL";

#define VLM_S_IFMT 00170000
#define VLM_S_IFSOCK 0140000

struct kernfs_node {
  __u64 id;
} __attribute__((preserve_access_index));
struct cgroup {
  struct kernfs_node* kn;
} __attribute__((preserve_access_index));
struct css_set {
  struct cgroup* dfl_cgrp;
} __attribute__((preserve_access_index));
typedef struct {
  __u32 val;
} kuid_t;
struct cred {
  kuid_t uid;
} __attribute__((preserve_access_index));
struct task_struct {
  int tgid;
  char comm[16];
  const struct cred* cred;
  struct css_set* cgroups;
} __attribute__((preserve_access_index));
struct inode {
  unsigned short i_mode;
} __attribute__((preserve_access_index));
struct file {
  struct inode* f_inode;
  void* private_data;
} __attribute__((preserve_access_index));
struct net {
  __u64 net_cookie;
} __attribute__((preserve_access_index));
typedef struct {
  struct net* net;
} possible_net_t;
typedef struct {
  __s64 counter;
} atomic64_t;
struct sock_common {
  unsigned short skc_num;
  volatile unsigned char skc_state;
  possible_net_t skc_net;
  atomic64_t skc_cookie;
} __attribute__((preserve_access_index));
struct sock {
  struct sock_common __sk_common;
} __attribute__((preserve_access_index));
struct socket {
  struct sock* sk;
} __attribute__((preserve_access_index));
struct bpf_iter_meta {
  void* seq;
  __u64 session_id;
  __u64 seq_num;
} __attribute__((preserve_access_index));
struct bpf_iter__task_file {
  struct bpf_iter_meta* meta;
  struct task_struct* task;
  __u32 fd;
  struct file* file;
} __attribute__((preserve_access_index));

// The ledger's map, shared: the loader hands this object the ledger's descriptor.
struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 65536);
  __type(key, __u64);
  __type(value, struct vlm_owner);
} owners SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 65536);
  __type(key, struct vlm_port_key);
  __type(value, struct vlm_owner);
} ports SEC(".maps");

#define VLM_TCP_LISTEN 10

static __always_inline void task_owner(struct task_struct* task, struct sock* sk,
                                       struct vlm_owner* owner) {
  owner->tgid = BPF_CORE_READ(task, tgid);
  owner->uid = BPF_CORE_READ(task, cred, uid.val);
  owner->cgroup_id = BPF_CORE_READ(task, cgroups, dfl_cgrp, kn, id);
  owner->netns = BPF_CORE_READ(sk, __sk_common.skc_net.net, net_cookie);
  BPF_CORE_READ_STR_INTO(&owner->comm, task, comm);
}

SEC("iter/task_file")
int vlm_find_owners(struct bpf_iter__task_file* ctx) {
  struct task_struct* task = ctx->task;
  struct file* file = ctx->file;
  if (!task || !file) return 0;
  unsigned short mode = BPF_CORE_READ(file, f_inode, i_mode);
  if ((mode & VLM_S_IFMT) != VLM_S_IFSOCK) return 0;
  struct socket* socket = (struct socket*)BPF_CORE_READ(file, private_data);
  if (!socket) return 0;
  struct sock* sk = BPF_CORE_READ(socket, sk);
  if (!sk) return 0;
  struct vlm_owner owner = {};
  // A TCP listener that was bound before the programs were attached: the connections it
  // accepts belong to its process (the ledger's programs look its port up).
  if (BPF_CORE_READ(sk, __sk_common.skc_state) == VLM_TCP_LISTEN) {
    struct vlm_port_key port = {};
    task_owner(task, sk, &owner);
    port.netns = owner.netns;
    port.protocol = 6;  // IPPROTO_TCP
    port.port = BPF_CORE_READ(sk, __sk_common.skc_num);
    bpf_map_update_elem(&ports, &port, &owner, BPF_NOEXIST);
  }
  // A cookie is given out the first time one is asked for: 0 means no packet of this socket
  // reached the counting programs, so nobody needs its owner.
  __u64 cookie = BPF_CORE_READ(sk, __sk_common.skc_cookie.counter);
  if (!cookie || bpf_map_lookup_elem(&owners, &cookie)) return 0;
  task_owner(task, sk, &owner);
  bpf_map_update_elem(&owners, &cookie, &owner, BPF_NOEXIST);
  return 0;
}
