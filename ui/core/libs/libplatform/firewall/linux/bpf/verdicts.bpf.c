/* Verdicts for programs already decided, taken where a connection starts (connect,
 * and sendmsg for UDP): the calling process's executable is looked up in the map the
 * service keeps, and a decided program's socket gets the firewall's allow or block
 * mark, which the project's table honours before it would queue the packet to the
 * service. A program not decided yet reaches the service with a mark that names the
 * process that connected (a slot of zv_pending). Sockets of other protocols are
 * decided when they are made. A socket a decided program binds is marked with its
 * inbound decision, which the table honours for the connections it accepts. The kernel types are relocated by name against the
 * running kernel's BTF. */
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>

#include "verdicts_abi.h"

#define ZV_TCP 6
#define ZV_UDP 17
#define ZV_UDPLITE 136
#define ZV_SOL_SOCKET 1
#define ZV_SO_MARK 36
#define ZV_AF_INET 2
#define ZV_AF_INET6 10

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
	int tgid;
} __attribute__((preserve_access_index));

/* Set before load. */
const volatile __u64 zv_netns_cookie = 0;
/* Whether these program types may ask for the current task as a typed pointer, whose
 * fields are read by plain loads; else through one probe-read helper call each. */
const volatile __u32 zv_task_btf = 0;
const volatile __u32 zv_mark_allow = 0;
const volatile __u32 zv_mark_block = 0;

/* Written by the service through the mapped data section: the lowest key that counts. */
__u32 zv_generation = 0;
/* For a socket of another protocol than TCP or UDP made by a program the map does not
 * name: ZV_VERDICT_BLOCK where the mode blocks what is not allowed, else NONE. */
__u32 zv_other_default = ZV_VERDICT_NONE;
/* Whether the table sends any outbound TCP or UDP connection to the queue. Where it
 * sends none, no decision is ever taken, so no mark can change a verdict: a connection
 * then costs no look-up and no setsockopt. */
__u32 zv_out_queued = 0;
/* Each CPU's count of connections left to the service, for the next slot of zv_pending. */
struct {
	__uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
	__uint(max_entries, 1);
	__type(key, __u32);
	__type(value, __u32);
} zv_pending_seq SEC(".maps");

struct {
	__uint(type, BPF_MAP_TYPE_ARRAY);
	__uint(max_entries, ZV_PENDING_SLOTS);
	__type(key, __u32);
	__type(value, struct zv_pending_owner);
} zv_pending SEC(".maps");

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

/* The calling process's executable file. Every connection that starts asks this: by
 * plain loads where the kernel lets the program have the task typed, five helper calls
 * fewer than the reads. */
static __always_inline int exe_of_caller(struct zv_exe_key *key)
{
	if (zv_task_btf) {
		struct task_struct *current = bpf_get_current_task_btf();
		struct mm_struct *mm = current->mm;
		if (!mm)
			return 0;
		struct file *file = mm->exe_file;
		if (!file)
			return 0;
		struct inode *inode = file->f_inode;
		key->ino = inode->i_ino;
		key->dev = inode->i_sb->s_dev;
		return 1;
	}
	struct task_struct *task = (struct task_struct *)bpf_get_current_task();
	struct file *exe = BPF_CORE_READ(task, mm, exe_file);
	if (!exe)
		return 0;
	key->ino = BPF_CORE_READ(exe, f_inode, i_ino);
	key->dev = BPF_CORE_READ(exe, f_inode, i_sb, s_dev);
	return 1;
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

/* The program that last set a socket's mark. */
struct zv_marker {
	struct zv_exe_key exe;
};

struct {
	__uint(type, BPF_MAP_TYPE_SK_STORAGE);
	__uint(map_flags, BPF_F_NO_PREALLOC);
	__type(key, int);
	__type(value, struct zv_marker);
} zv_markers SEC(".maps");

static __always_inline int same_exe(const struct zv_exe_key *a, const struct zv_exe_key *b)
{
	return a->ino == b->ino && a->dev == b->dev;
}

static __always_inline int is_pending(__u32 m)
{
	return (m & ZV_PENDING_MASK) == ZV_PENDING_BASE;
}

/* The mark for a connection of the program `key` starts: its decision, or a slot of
 * zv_pending naming the caller (the socket's pending mark `current` is kept while its
 * slot still names this program). 0 when no slot can be had. */
static __always_inline __u32 mark_for(const struct zv_exe_key *key, __u32 protocol, __u32 current, const int counted)
{
	__u8 d = ZV_VERDICT_NONE;
	__u32 key_of = 0;
	if (protocol == ZV_TCP || protocol == ZV_UDP) {
		const struct zv_exe_verdict *v = bpf_map_lookup_elem(&zv_verdicts, key);
		if (v && v->key >= zv_generation) {
			d = protocol == ZV_TCP ? v->tcp : v->udp;
			key_of = v->key;
		}
	}
	if (d == ZV_VERDICT_ALLOW || d == ZV_VERDICT_BLOCK) {
		if (counted)
			count(d == ZV_VERDICT_ALLOW ? ZV_VCOUNT_ALLOWED : ZV_VCOUNT_BLOCKED);
		return zv_sock_mark(key_of, d == ZV_VERDICT_BLOCK);
	}
	/* Left to the service, with the caller named on the connection's mark. */
	if (counted)
		count(ZV_VCOUNT_UNDECIDED);
	if (is_pending(current)) {
		__u32 slot = (current & ~ZV_PENDING_MASK) & (ZV_PENDING_SLOTS - 1);
		const struct zv_pending_owner *p = bpf_map_lookup_elem(&zv_pending, &slot);
		if (p && p->sequence == (current & ~ZV_PENDING_MASK) && same_exe(&p->exe, key))
			return current;
	}
	/* A slot of this CPU's own (up to 64 CPUs): taken again only after as many
	 * connections of this CPU as its share of the slots. */
	__u32 zero = 0;
	__u32 *seq = bpf_map_lookup_elem(&zv_pending_seq, &zero);
	if (!seq)
		return 0;
	const __u32 sequence = ((*seq)++ * 64 + (bpf_get_smp_processor_id() & 63)) & ~ZV_PENDING_MASK;
	__u32 slot = sequence & (ZV_PENDING_SLOTS - 1);
	struct zv_pending_owner *p = bpf_map_lookup_elem(&zv_pending, &slot);
	if (!p)
		return 0;
	p->exe = *key;
	p->pid = bpf_get_current_pid_tgid() >> 32;
	p->sequence = sequence;
	return ZV_PENDING_BASE | sequence;
}

/* `v6` is a constant at each hook: the verifier lets an IPv4 hook read no IPv6 field.
 * `send`: an unconnected sendmsg, whose datagram already carries the socket's mark as
 * it was; when another program set that mark, the call is refused (the next one goes
 * out under this caller's own mark). */
static __always_inline int is_ours(__u32 m)
{
	return is_pending(m) || (m & ZV_SOCK_MASK) == ZV_SOCK_BASE || m == zv_mark_allow || m == zv_mark_block;
}

static __always_inline int mark(struct bpf_sock_addr *ctx, const int v6, const int send)
{
	if (bpf_get_netns_cookie(ctx) != zv_netns_cookie)
		return 1;
	if (!zv_out_queued) {
		/* A decision's mark left from rules that queued would still be honoured. */
		struct bpf_sock *sk = ctx->sk;
		if (sk && sk->mark && is_ours(sk->mark)) {
			int none = 0;
			bpf_setsockopt(ctx, ZV_SOL_SOCKET, ZV_SO_MARK, &none, sizeof(none));
		}
		return 1;
	}
	if (v6 ? loopback6(ctx) : loopback4(ctx->user_ip4))
		return 1;
	const __u32 protocol = ctx->protocol;
	if (protocol != ZV_TCP && protocol != ZV_UDP && protocol != ZV_UDPLITE)
		return 1;
	struct bpf_sock *sk = ctx->sk;
	if (!sk)
		return 1;
	struct zv_exe_key key = {};
	if (!exe_of_caller(&key))
		return 1;
	const __u32 current = sk->mark;
	/* A mark of the program's own (a VPN's routing mark) is never changed: routes and
	 * source addresses follow it. Such a connection is decided by the queue, which
	 * hands the packet back with that mark. Setting one needs CAP_NET_ADMIN. */
	if (current != 0 && !is_ours(current))
		return 1;
	int m = mark_for(&key, protocol, current, 1);
	if (m == 0)
		return 1;
	/* Only a datagram socket's unconnected sends ask who set its mark: a TCP socket
	 * gets no storage (its allocation was the dearest step of a connect). */
	struct zv_marker *owner = protocol == ZV_TCP ? 0
		: bpf_sk_storage_get(&zv_markers, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
	const int ours = is_ours(current);
	const int other_program = owner && owner->exe.ino != 0 && !same_exe(&owner->exe, &key);
	if (owner)
		owner->exe = key;
	if ((__u32)m != current && bpf_setsockopt(ctx, ZV_SOL_SOCKET, ZV_SO_MARK, &m, sizeof(m)) != 0)
		return 1;
	if (send && ours && other_program)
		return 0;
	/* The connection itself goes on: the table drops and reports a blocked one. */
	return 1;
}

SEC("cgroup/connect4")
int zv_verdict_connect4(struct bpf_sock_addr *ctx) { return mark(ctx, 0, 0); }

SEC("cgroup/connect6")
int zv_verdict_connect6(struct bpf_sock_addr *ctx) { return mark(ctx, 1, 0); }

SEC("cgroup/sendmsg4")
int zv_verdict_sendmsg4(struct bpf_sock_addr *ctx) { return mark(ctx, 0, 1); }

SEC("cgroup/sendmsg6")
int zv_verdict_sendmsg6(struct bpf_sock_addr *ctx) { return mark(ctx, 1, 1); }

/* Sockets of every other protocol than TCP and UDP (UDP-Lite, ICMP echo, raw,
 * SCTP...) are decided when they are made, by the program that makes them: refused for
 * a program that may not connect, marked allowed for one that may; a UDP-Lite socket
 * that may be made then goes on as UDP does. */
SEC("cgroup/sock_create")
int zv_verdict_sock_create(struct bpf_sock *sk)
{
	if (sk->family != ZV_AF_INET && sk->family != ZV_AF_INET6)
		return 1;
	if (sk->protocol == ZV_TCP)
		return 1;
	if (bpf_get_netns_cookie(sk) != zv_netns_cookie)
		return 1;
	struct zv_exe_key key = {};
	/* UDP is decided at connect and send, and only where the table queues. */
	if (sk->protocol == ZV_UDP && !zv_out_queued)
		return 1;
	if ((sk->protocol == ZV_UDP || sk->protocol == ZV_UDPLITE) && zv_out_queued && exe_of_caller(&key)) {
		/* An unconnected datagram leaves with the mark the socket had before its
		 * sendmsg: the first one carries its maker's. */
		const __u32 m = mark_for(&key, sk->protocol, 0, 0);
		if (m != 0)
			sk->mark = m;
		struct zv_marker *owner = bpf_sk_storage_get(&zv_markers, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
		if (owner)
			owner->exe = key;
		if (sk->protocol == ZV_UDP)
			return 1;
	}
	__u8 d = zv_other_default;
	__u32 key_of = 0;
	if (exe_of_caller(&key)) {
		const struct zv_exe_verdict *v = bpf_map_lookup_elem(&zv_verdicts, &key);
		if (v && v->key >= zv_generation && v->other != ZV_VERDICT_NONE) {
			d = v->other;
			key_of = v->key;
		}
	}
	if (d == ZV_VERDICT_BLOCK) {
		count(ZV_VCOUNT_REFUSED);
		return 0;
	}
	if (d == ZV_VERDICT_ALLOW)
		sk->mark = zv_sock_mark(key_of, 0);
	return 1;
}

/* Processes holding a socket marked at bind (and their children, which inherit it),
 * with the program that bound it. */
struct {
	__uint(type, BPF_MAP_TYPE_LRU_HASH);
	__uint(max_entries, 16384);
	__type(key, __u32);
	__type(value, struct zv_exe_key);
} zv_binders SEC(".maps");

struct {
	__uint(type, BPF_MAP_TYPE_RINGBUF);
	__uint(max_entries, 4096);
} zv_listen_events SEC(".maps");

/* A TCP or UDP socket bound by a program decided for inbound connections gets the
 * decision as its mark; one bound undecided keeps its mark, and its connections wait
 * for the queue. */
static __always_inline int mark_bound(struct bpf_sock_addr *ctx)
{
	if (bpf_get_netns_cookie(ctx) != zv_netns_cookie)
		return 1;
	const __u32 protocol = ctx->protocol;
	if (protocol != ZV_TCP && protocol != ZV_UDP)
		return 1;
	struct zv_exe_key key = {};
	if (!exe_of_caller(&key))
		return 1;
	const struct zv_exe_verdict *v = bpf_map_lookup_elem(&zv_verdicts, &key);
	if (!v || v->key < zv_generation)
		return 1;
	const __u8 d = protocol == ZV_TCP ? v->tcp_in : v->udp_in;
	if (d != ZV_VERDICT_ALLOW && d != ZV_VERDICT_BLOCK)
		return 1;
	int m = zv_listen_mark(v->key, d == ZV_VERDICT_BLOCK);
	if (bpf_setsockopt(ctx, ZV_SOL_SOCKET, ZV_SO_MARK, &m, sizeof(m)) != 0)
		return 1;
	const __u32 tgid = bpf_get_current_pid_tgid() >> 32;
	bpf_map_update_elem(&zv_binders, &tgid, &key, BPF_ANY);
	count(ZV_VCOUNT_LISTENERS);
	return 1;
}

SEC("cgroup/bind4")
int zv_verdict_bind4(struct bpf_sock_addr *ctx) { return mark_bound(ctx); }

SEC("cgroup/bind6")
int zv_verdict_bind6(struct bpf_sock_addr *ctx) { return mark_bound(ctx); }

SEC("tp_btf/sched_process_fork")
int zv_verdict_fork(__u64 *ctx)
{
	struct task_struct *parent = (struct task_struct *)ctx[0];
	struct task_struct *child = (struct task_struct *)ctx[1];
	__u32 ptgid = BPF_CORE_READ(parent, tgid);
	__u32 ctgid = BPF_CORE_READ(child, tgid);
	if (ptgid == ctgid)
		return 0;
	const struct zv_exe_key *k = bpf_map_lookup_elem(&zv_binders, &ptgid);
	if (k) {
		struct zv_exe_key copy = *k;
		bpf_map_update_elem(&zv_binders, &ctgid, &copy, BPF_ANY);
	}
	return 0;
}

/* A process holding a marked socket that now runs another program: the mark names the
 * one it ran, so the service is told through the ring buffer which program that was,
 * and the table stops honouring that program's marks. When the buffer is full the loss
 * is counted, and the service stops honouring every program's. */
SEC("tp_btf/sched_process_exec")
int zv_verdict_exec(__u64 *ctx)
{
	const __u32 tgid = bpf_get_current_pid_tgid() >> 32;
	const struct zv_exe_key *bound = bpf_map_lookup_elem(&zv_binders, &tgid);
	if (!bound)
		return 0;
	struct zv_exe_key now = {};
	if (exe_of_caller(&now) && same_exe(&now, bound))
		return 0;
	const struct zv_exe_key was = *bound;
	bpf_map_delete_elem(&zv_binders, &tgid);
	count(ZV_VCOUNT_LISTENER_EXECS);
	struct zv_listen_exec *e = bpf_ringbuf_reserve(&zv_listen_events, sizeof(*e), 0);
	if (!e) {
		count(ZV_VCOUNT_EVENTS_LOST);
		return 0;
	}
	e->pid = tgid;
	e->pad = 0;
	e->exe = was;
	bpf_ringbuf_submit(e, 0);
	return 0;
}
