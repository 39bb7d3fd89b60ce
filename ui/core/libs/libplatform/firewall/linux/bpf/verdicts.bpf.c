/* Verdicts for programs already decided, taken where a connection starts (connect,
 * and sendmsg for UDP): the calling process's executable is looked up in the map the
 * service keeps, and a decided program's socket gets the firewall's allow or block
 * mark, which the project's table honours before it would queue the packet to the
 * service. A program not decided yet is left alone and reaches the service as before.
 * The kernel types are relocated by name against the running kernel's BTF. */
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>

#include "verdicts_abi.h"

#define ZV_TCP 6
#define ZV_UDP 17
#define ZV_SOL_SOCKET 1
#define ZV_SO_MARK 36

char LICENSE[] SEC("license") = "GPL";

struct super_block {
	__u32 s_dev;
} __attribute__((preserve_access_index));

struct inode {
	unsigned long i_ino;
	struct super_block *i_sb;
} __attribute__((preserve_access_index));

struct file {
	struct inode *f_inode;
} __attribute__((preserve_access_index));

struct mm_struct {
	struct file *exe_file;
} __attribute__((preserve_access_index));

struct task_struct {
	struct mm_struct *mm;
} __attribute__((preserve_access_index));

/* Set before load. */
const volatile __u64 zv_netns_cookie = 0;
const volatile __u32 zv_mark_allow = 0;
const volatile __u32 zv_mark_block = 0;

/* Written by the service through the mapped data section. */
__u32 zv_generation = 0;

struct {
	__uint(type, BPF_MAP_TYPE_LRU_HASH);
	__uint(max_entries, 16384);
	__type(key, struct zv_exe_key);
	__type(value, struct zv_exe_verdict);
} zv_verdicts SEC(".maps");

struct {
	__uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
	__uint(max_entries, ZV_VCOUNT_SLOTS);
	__type(key, __u32);
	__type(value, __u64);
} zv_vcounters SEC(".maps");

static __always_inline void count(__u32 slot)
{
	__u64 *v = bpf_map_lookup_elem(&zv_vcounters, &slot);
	if (v)
		*v += 1;
}

/* Loopback never takes the verdict path: the table accepts it first. */
static __always_inline int loopback4(__u32 ip_net_order)
{
	return (bpf_ntohl(ip_net_order) >> 24) == 127;
}

static __always_inline int loopback6(struct bpf_sock_addr *ctx)
{
	const __u32 a = ctx->user_ip6[0], b = ctx->user_ip6[1], c = ctx->user_ip6[2], d = ctx->user_ip6[3];
	if (a == 0 && b == 0 && c == 0 && d == bpf_htonl(1))
		return 1;
	return a == 0 && b == 0 && c == bpf_htonl(0xffff) && loopback4(d);
}

/* `v6` is a constant at each hook: the verifier lets an IPv4 hook read no IPv6 field. */
static __always_inline int mark(struct bpf_sock_addr *ctx, const int v6)
{
	if (bpf_get_netns_cookie(ctx) != zv_netns_cookie)
		return 1;
	if (v6 ? loopback6(ctx) : loopback4(ctx->user_ip4))
		return 1;
	const __u32 protocol = ctx->protocol;
	if (protocol != ZV_TCP && protocol != ZV_UDP)
		return 1;
	struct task_struct *task = (struct task_struct *)bpf_get_current_task();
	struct file *exe = BPF_CORE_READ(task, mm, exe_file);
	if (!exe)
		return 1;
	struct zv_exe_key key = {};
	key.ino = BPF_CORE_READ(exe, f_inode, i_ino);
	key.dev = BPF_CORE_READ(exe, f_inode, i_sb, s_dev);
	const struct zv_exe_verdict *v = bpf_map_lookup_elem(&zv_verdicts, &key);
	const __u8 d = !v || v->generation != zv_generation ? ZV_VERDICT_NONE : protocol == ZV_TCP ? v->tcp : v->udp;
	if (d != ZV_VERDICT_ALLOW && d != ZV_VERDICT_BLOCK) {
		count(ZV_VCOUNT_UNDECIDED);
		return 1;
	}
	int m = d == ZV_VERDICT_ALLOW ? zv_mark_allow : zv_mark_block;
	if (bpf_setsockopt(ctx, ZV_SOL_SOCKET, ZV_SO_MARK, &m, sizeof(m)) != 0) {
		count(ZV_VCOUNT_UNDECIDED);
		return 1;
	}
	count(d == ZV_VERDICT_ALLOW ? ZV_VCOUNT_ALLOWED : ZV_VCOUNT_BLOCKED);
	/* The connection itself goes on: the table drops and reports a blocked one. */
	return 1;
}

SEC("cgroup/connect4")
int zv_verdict_connect4(struct bpf_sock_addr *ctx) { return mark(ctx, 0); }

SEC("cgroup/connect6")
int zv_verdict_connect6(struct bpf_sock_addr *ctx) { return mark(ctx, 1); }

SEC("cgroup/sendmsg4")
int zv_verdict_sendmsg4(struct bpf_sock_addr *ctx) { return mark(ctx, 0); }

SEC("cgroup/sendmsg6")
int zv_verdict_sendmsg6(struct bpf_sock_addr *ctx) { return mark(ctx, 1); }
