/* Socket owners at connection time, from the cgroup v2 root: the process is taken
 * where the kernel runs in its context (bind, connect, sendmsg) and kept on the socket;
 * sock_ops and the egress hook report it once the connection's ends are known. An
 * outgoing TCP socket keeps no storage: where sock_ops may read the current process
 * (its SYN is sent from the connect call itself) it names the owner there; else the
 * owner waits from connect to its SYN in a map by socket cookie. A UDP socket gets its
 * storage at its connect or its first sendmsg with an address: a datagram from user
 * space follows one of the two, so no hook runs when a socket is made.
 * Every program runs for every socket of the machine: the checks that leave the most
 * sockets come first.
 * A TCP connection of the watched namespace is also counted: from its SYN or its accept
 * it holds a slot of zv_tcp_slots, which the service maps and reads in place, so the
 * counters of every connection cost it no system call; the slot is found by the socket's
 * cookie in a preallocated map, so an outgoing connection still gets no storage. The
 * egress hook, which runs for every packet anyway, copies the socket's counters into the
 * slot, and the connection's close sends its last ones through the ring and frees the
 * slot.
 * Every owner carries the executable the process ran as it connected (its file's
 * inode), read from the current task, and a program run in the watched namespace is
 * reported as it starts: a process that lives a few milliseconds, or that connects and
 * then runs another program, is named by the program that made the connection.
 * Written against the UAPI context structures; the few kernel types the executable
 * needs are relocated by name against the running kernel's BTF, so the object needs no
 * BTF of the machine that builds it. */
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>

#include "socket_owners_abi.h"

#define ZV_AF_INET 2
#define ZV_AF_INET6 10
#define ZV_TCP 6
#define ZV_UDP 17

char LICENSE[] SEC("license") = "GPL";

/* The network namespace the service watches; set before load. */
const volatile __u64 zv_netns_cookie = 0;
/* Set before load where sock_ops programs may read the current process. */
const volatile __u8 zv_pid_in_sockops = 0;
/* Set before load where TCP connections are counted. */
const volatile __u8 zv_count_tcp = 0;
/* Bytes waiting in the ring that wake its reader; set before load. */
const volatile __u64 zv_wake_bytes = ZV_RING_BYTES / 4;
/* Set before load where the current task's executable may be read; with it the
 * namespace's inode number, which exec reports are kept to. */
const volatile __u8 zv_exe_ids = 0;
const volatile __u32 zv_netns_inum = 0;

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

struct ns_common {
	unsigned int inum;
} __attribute__((preserve_access_index));

struct net {
	struct ns_common ns;
} __attribute__((preserve_access_index));

struct nsproxy {
	struct net *net_ns;
} __attribute__((preserve_access_index));

struct task_struct {
	struct mm_struct *mm;
	struct nsproxy *nsproxy;
} __attribute__((preserve_access_index));

struct linux_binprm {
	const char *filename;
} __attribute__((preserve_access_index));

/* The calling process's executable; 0 where it has none (a kernel thread) or it is not
 * read. */
static __always_inline void exe_of_current(__u64 *ino, __u32 *dev)
{
	*ino = 0;
	*dev = 0;
	if (!zv_exe_ids)
		return;
	struct task_struct *task = (struct task_struct *)bpf_get_current_task();
	struct file *exe = BPF_CORE_READ(task, mm, exe_file);
	if (!exe)
		return;
	*ino = BPF_CORE_READ(exe, f_inode, i_ino);
	*dev = BPF_CORE_READ(exe, f_inode, i_sb, s_dev);
}

struct {
	__uint(type, BPF_MAP_TYPE_SK_STORAGE);
	__uint(map_flags, BPF_F_NO_PREALLOC | BPF_F_CLONE);
	__type(key, int);
	__type(value, struct zv_sock_owner);
} zv_owners SEC(".maps");

struct {
	__uint(type, BPF_MAP_TYPE_RINGBUF);
	__uint(max_entries, ZV_RING_BYTES);
} zv_events SEC(".maps");

struct {
	__uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
	__uint(max_entries, ZV_COUNT_SLOTS);
	__type(key, __u32);
	__type(value, __u64);
} zv_counters SEC(".maps");

struct {
	__uint(type, BPF_MAP_TYPE_LRU_HASH);
	__uint(max_entries, 16384);
	__type(key, struct zv_udp_peer);
	__type(value, __u8);
} zv_udp_peers SEC(".maps");

/* A TCP socket's owner from its connect to its SYN (the same system call), by socket
 * cookie; a connect that fails before its SYN leaves an entry the LRU ends. */
struct zv_caller {
	__u32 pid;
	__u32 uid;
	__u64 exe_ino;
	__u32 exe_dev;
	__u32 pad;
};

struct {
	__uint(type, BPF_MAP_TYPE_LRU_HASH);
	__uint(map_flags, BPF_F_NO_COMMON_LRU);
	__uint(max_entries, 16384);
	__type(key, __u64);
	__type(value, struct zv_caller);
} zv_connecting SEC(".maps");

struct {
	__uint(type, BPF_MAP_TYPE_ARRAY);
	__uint(map_flags, BPF_F_MMAPABLE);
	__uint(max_entries, ZV_TCP_SLOTS);
	__type(key, __u32);
	__type(value, struct zv_tcp_slot);
} zv_tcp_slots SEC(".maps");

/* A counted connection's slot, and its owner for the close record, by socket cookie.
 * Preallocated and as many as the slots: giving a connection its slot allocates nothing,
 * and every entry holds a slot, so the map is full only when the slots are. */
struct zv_tcp_conn {
	__u32 slot;
	__u32 pid;
	__u32 uid;
	__u32 pad;
};

struct {
	__uint(type, BPF_MAP_TYPE_HASH);
	__uint(max_entries, ZV_TCP_SLOTS);
	__type(key, __u64);
	__type(value, struct zv_tcp_conn);
} zv_tcp_conns SEC(".maps");

/* The free slots' indices, filled by the service after the load; last freed, first
 * given, so the slots in use stay few pages. */
struct {
	__uint(type, BPF_MAP_TYPE_STACK);
	__uint(max_entries, ZV_TCP_SLOTS);
	__type(value, __u32);
} zv_free_slots SEC(".maps");

static __always_inline void count(__u32 slot)
{
	__u64 *v = bpf_map_lookup_elem(&zv_counters, &slot);
	if (v)
		*v += 1;
}

static __always_inline int same16(const __u8 *a, const __u8 *b)
{
	const __u64 *x = (const __u64 *)a, *y = (const __u64 *)b;
	return x[0] == y[0] && x[1] == y[1];
}

static __always_inline void take_owner(struct zv_sock_owner *o)
{
	const __u32 pid = bpf_get_current_pid_tgid() >> 32;
	/* A datagram socket's every send with an address comes here: the executable is
	 * read again only for another process, or once it was not read. */
	if (o->pid != pid || o->exe_ino == 0)
		exe_of_current(&o->exe_ino, &o->exe_dev);
	o->pid = pid;
	o->uid = (__u32)bpf_get_current_uid_gid();
}

static __always_inline struct zv_sock_event *reserve(const struct zv_sock_owner *o, __u8 kind)
{
	struct zv_sock_event *e = bpf_ringbuf_reserve(&zv_events, sizeof(*e), 0);
	if (!e) {
		count(ZV_COUNT_DROPPED);
		return 0;
	}
	__builtin_memset(e, 0, sizeof(*e));
	e->pid = o->pid;
	e->uid = o->uid;
	e->kind = kind;
	e->exe_ino = o->exe_ino;
	e->exe_dev = o->exe_dev;
	return e;
}

/* The reader is woken only once a quarter of the ring waits (zv_wake_bytes): the pull
 * takes the rest itself, and a wake-up lands the reader on the connecting CPU, ahead of
 * it. A thousand connections a second cost a wake-up every few seconds, an idle ring
 * none. Reports are not counted here: the reader counts what it takes. */

static __always_inline void submit(struct zv_sock_event *e)
{
	const __u64 waiting = bpf_ringbuf_query(&zv_events, BPF_RB_AVAIL_DATA);
	bpf_ringbuf_submit(e, waiting >= zv_wake_bytes ? BPF_RB_FORCE_WAKEUP : BPF_RB_NO_WAKEUP);
}

static __always_inline int keep_owner(struct bpf_sock *sk)
{
	struct zv_sock_owner *o = bpf_sk_storage_get(&zv_owners, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
	if (!o) {
		count(ZV_COUNT_NO_STORAGE);
		return 1;
	}
	take_owner(o);
	return 1;
}

/* connect and sendmsg run in the calling process: it owns the socket from now on,
 * also one made before the service started. */
static __always_inline int owner_from_call(struct bpf_sock_addr *ctx)
{
	struct bpf_sock *sk = ctx->sk;
	if (!sk)
		return 1;
	const __u32 protocol = sk->protocol;
	/* sock_ops names the owner of a TCP connection itself. */
	if (protocol == ZV_TCP && zv_pid_in_sockops)
		return 1;
	if (protocol != ZV_TCP && protocol != ZV_UDP)
		return 1;
	if (bpf_get_netns_cookie(ctx) != zv_netns_cookie)
		return 1;
	if (protocol == ZV_TCP) {
		/* A bound socket has storage already. */
		struct zv_sock_owner *o = bpf_sk_storage_get(&zv_owners, sk, 0, 0);
		if (o) {
			take_owner(o);
			return 1;
		}
		__u64 cookie = bpf_get_socket_cookie(ctx);
		struct zv_caller caller = {};
		const __u64 id = bpf_get_current_pid_tgid();
		caller.pid = id >> 32;
		caller.uid = (__u32)bpf_get_current_uid_gid();
		exe_of_current(&caller.exe_ino, &caller.exe_dev);
		if (bpf_map_update_elem(&zv_connecting, &cookie, &caller, BPF_ANY) != 0)
			count(ZV_COUNT_NO_STORAGE);
		return 1;
	}
	return keep_owner(sk);
}

/* bind runs in the calling process too: a listener's owner, inherited by the
 * connections it accepts. */
static __always_inline int owner_from_bind(struct bpf_sock_addr *ctx)
{
	struct bpf_sock *sk = ctx->sk;
	if (!sk || sk->protocol != ZV_TCP)
		return 1;
	if (bpf_get_netns_cookie(ctx) != zv_netns_cookie)
		return 1;
	return keep_owner(sk);
}

/* One program per address hook, each the same call. */
#define ZV_ADDR_HOOK(section, name, body)                \
	SEC(section)                                     \
	int name(struct bpf_sock_addr *ctx)              \
	{                                                \
		return body(ctx);                        \
	}

ZV_ADDR_HOOK("cgroup/bind4", zv_bind4, owner_from_bind)
ZV_ADDR_HOOK("cgroup/bind6", zv_bind6, owner_from_bind)
ZV_ADDR_HOOK("cgroup/connect4", zv_connect4, owner_from_call)
ZV_ADDR_HOOK("cgroup/connect6", zv_connect6, owner_from_call)
ZV_ADDR_HOOK("cgroup/sendmsg4", zv_sendmsg4, owner_from_call)
ZV_ADDR_HOOK("cgroup/sendmsg6", zv_sendmsg6, owner_from_call)

/* The payload counters: what the peer acknowledged and what is in flight, and what
 * came in, without the SYN and the FINs. Plain stores of aligned words: a reader sees
 * each whole. */
static __always_inline void put_counters(struct zv_tcp_slot *t, __u64 acked, __u32 in_flight, __u64 received)
{
	const __u64 sent = acked + in_flight;
	t->bytes_sent = sent > t->sent_extra ? sent - t->sent_extra : 0;
	t->bytes_received = received > t->received_extra ? received - t->received_extra : 0;
}

/* A slot is given or freed between two steps of its sequence: a reader that sees it
 * odd, or changed, reads it again later. */
static __always_inline void slot_begin(struct zv_tcp_slot *t)
{
	__sync_fetch_and_add(&t->seq, 1);
}

/* A connection is counted from its SYN or its accept: its cookie gets a slot, and the
 * kernel calls sock_ops again at its state changes, so its close frees the slot. Without
 * a free slot, conntrack counts it. */
static __always_inline void count_tcp(struct bpf_sock_ops *ctx, const struct zv_sock_owner *owner,
				      const struct zv_sock_event *e)
{
	__u32 index = 0;
	if (bpf_map_pop_elem(&zv_free_slots, &index) != 0) {
		count(ZV_COUNT_NO_SLOT);
		return;
	}
	struct zv_tcp_slot *t = bpf_map_lookup_elem(&zv_tcp_slots, &index);
	const __u64 cookie = bpf_get_socket_cookie(ctx);
	struct zv_tcp_conn conn = {};
	conn.slot = index;
	conn.pid = owner->pid;
	conn.uid = owner->uid;
	if (!t || bpf_map_update_elem(&zv_tcp_conns, &cookie, &conn, BPF_NOEXIST) != 0) {
		bpf_map_push_elem(&zv_free_slots, &index, 0);
		count(ZV_COUNT_NO_SLOT);
		return;
	}
	slot_begin(t);
	t->family = e->family;
	t->local_port = e->local_port;
	t->remote_port = e->remote_port;
	__builtin_memcpy(t->local_addr, e->local_addr, 16);
	__builtin_memcpy(t->remote_addr, e->remote_addr, 16);
	t->bytes_sent = 0;
	t->bytes_received = 0;
	t->sent_extra = ctx->op == BPF_SOCK_OPS_TCP_CONNECT_CB;
	t->received_extra = 0;
	slot_begin(t);
	bpf_sock_ops_cb_flags_set(ctx, ctx->bpf_sock_ops_cb_flags | BPF_SOCK_OPS_STATE_CB_FLAG);
}

/* A counted connection reaches CLOSE on every way out (after its FINs, at TIME_WAIT's
 * start, on a reset): its last counters go to the ring and its slot is freed. */
static __always_inline int tcp_state_changed(struct bpf_sock_ops *ctx)
{
	const __u32 from = ctx->args[0], to = ctx->args[1];
	/* The states that say nothing of the counters leave first. */
	if (to != BPF_TCP_FIN_WAIT1 && to != BPF_TCP_LAST_ACK && to != BPF_TCP_CLOSE_WAIT && to != BPF_TCP_CLOSING &&
	    to != BPF_TCP_CLOSE)
		return 1;
	__u64 cookie = bpf_get_socket_cookie(ctx);
	struct zv_tcp_conn *conn = bpf_map_lookup_elem(&zv_tcp_conns, &cookie);
	if (!conn)
		return 1;
	__u32 index = conn->slot;
	struct zv_tcp_slot *t = bpf_map_lookup_elem(&zv_tcp_slots, &index);
	if (!t)
		return 1;
	/* Its own FIN is queued; the peer's came (FIN_WAIT2 ends in TIME_WAIT by the
	 * peer's FIN, and only rarely by its time-out). */
	if (to == BPF_TCP_FIN_WAIT1 || to == BPF_TCP_LAST_ACK)
		t->sent_extra += 1;
	if (to == BPF_TCP_CLOSE_WAIT || to == BPF_TCP_CLOSING || (to == BPF_TCP_CLOSE && from == BPF_TCP_FIN_WAIT2))
		t->received_extra += 1;
	if (to != BPF_TCP_CLOSE)
		return 1;
	const __u32 pid = conn->pid, uid = conn->uid;
	/* Off the map first: a packet sent after the close (the reset of a lingering close)
	 * finds no slot. */
	bpf_map_delete_elem(&zv_tcp_conns, &cookie);
	put_counters(t, ctx->bytes_acked, ctx->snd_nxt - ctx->snd_una, ctx->bytes_received);
	struct zv_tcp_counts *c = bpf_ringbuf_reserve(&zv_events, sizeof(*c), 0);
	if (c) {
		__builtin_memset(c, 0, sizeof(*c));
		c->ends.pid = pid;
		c->ends.uid = uid;
		c->ends.kind = ZV_EVENT_TCP_CLOSE;
		c->ends.family = t->family;
		c->ends.protocol = ZV_TCP;
		c->ends.local_port = t->local_port;
		c->ends.remote_port = t->remote_port;
		__builtin_memcpy(c->ends.local_addr, t->local_addr, 16);
		__builtin_memcpy(c->ends.remote_addr, t->remote_addr, 16);
		c->bytes_sent = t->bytes_sent;
		c->bytes_received = t->bytes_received;
		submit(&c->ends);
	} else {
		/* Lost: the flow ends with the counters last read, at the read that finds
		 * its slot free. */
		count(ZV_COUNT_CLOSE_DROPPED);
	}
	slot_begin(t);
	t->family = 0;
	slot_begin(t);
	bpf_map_push_elem(&zv_free_slots, &index, 0);
	return 1;
}

/* TCP: the SYN of an outgoing connection (both ends are known by then) and an
 * accepted connection, whose storage came from its listener. */
SEC("sockops")
int zv_sockops(struct bpf_sock_ops *ctx)
{
	const __u32 op = ctx->op;
	if (op == BPF_SOCK_OPS_STATE_CB)
		return tcp_state_changed(ctx);
	if (op != BPF_SOCK_OPS_TCP_CONNECT_CB && op != BPF_SOCK_OPS_PASSIVE_ESTABLISHED_CB)
		return 1;
	struct bpf_sock *sk = ctx->sk;
	if (!sk)
		return 1;
	struct zv_sock_owner caller = {};
	struct zv_sock_owner *o = 0;
	if (op == BPF_SOCK_OPS_TCP_CONNECT_CB && zv_pid_in_sockops) {
		/* The SYN goes out from the connect call: the caller owns the socket. */
		if (bpf_get_netns_cookie(ctx) != zv_netns_cookie)
			return 1;
		caller.pid = bpf_get_current_pid_tgid() >> 32;
		caller.uid = ZV_UID_UNKNOWN;
		exe_of_current(&caller.exe_ino, &caller.exe_dev);
		o = &caller;
	} else {
		o = bpf_sk_storage_get(&zv_owners, sk, 0, 0);
	}
	if (!o && op == BPF_SOCK_OPS_TCP_CONNECT_CB && !zv_pid_in_sockops) {
		__u64 cookie = bpf_get_socket_cookie(ctx);
		struct zv_caller *c = bpf_map_lookup_elem(&zv_connecting, &cookie);
		if (c) {
			caller.pid = c->pid;
			caller.uid = c->uid;
			caller.exe_ino = c->exe_ino;
			caller.exe_dev = c->exe_dev;
			bpf_map_delete_elem(&zv_connecting, &cookie);
			o = &caller;
		}
	}
	if (!o) {
		/* No owner known (a listener bound before the programs came, an owner the map
		 * lost): the connection's start alone is reported, with pid 0. */
		if (bpf_get_netns_cookie(ctx) != zv_netns_cookie)
			return 1;
		caller.pid = 0;
		caller.uid = ZV_UID_UNKNOWN;
		o = &caller;
	}
	struct zv_sock_event *e =
		reserve(o, op == BPF_SOCK_OPS_TCP_CONNECT_CB ? ZV_EVENT_TCP_CONNECT : ZV_EVENT_TCP_ACCEPT);
	if (!e)
		return 1;
	e->family = ctx->family == ZV_AF_INET6 ? ZV_AF_INET6 : ZV_AF_INET;
	e->protocol = ZV_TCP;
	e->local_port = (__u16)ctx->local_port;
	e->remote_port = (__u16)bpf_ntohl(ctx->remote_port);
	if (e->family == ZV_AF_INET) {
		__u32 l = ctx->local_ip4, r = ctx->remote_ip4;
		__builtin_memcpy(e->local_addr, &l, 4);
		__builtin_memcpy(e->remote_addr, &r, 4);
	} else {
		/* One 32-bit read per word: the context allows no wider access. */
		__u32 l[4], r[4];
#pragma unroll
		for (int i = 0; i < 4; ++i) {
			l[i] = *(volatile __u32 *)&ctx->local_ip6[i];
			r[i] = *(volatile __u32 *)&ctx->remote_ip6[i];
		}
		__builtin_memcpy(e->local_addr, l, 16);
		__builtin_memcpy(e->remote_addr, r, 16);
	}
	if (zv_count_tcp)
		count_tcp(ctx, o, e);
	submit(e);
	return 1;
}

/* A datagram's ends: its family (0: no UDP header here), addresses and ports as sent.
 * Read in place where the headers are in the packet's linear part, as in a datagram
 * made here; copied out else. */
static __always_inline __u8 udp_ends(struct __sk_buff *skb, __u8 *local, __u8 *remote, __u16 *ports)
{
	const __u8 *h = (const __u8 *)(long)skb->data;
	const __u8 *end = (const __u8 *)(long)skb->data_end;
	if (h + 40 + 4 <= end && (h[0] >> 4) == 6) {
		if (h[6] != ZV_UDP)
			return 0;
		__builtin_memcpy(local, h + 8, 16);
		__builtin_memcpy(remote, h + 24, 16);
		__builtin_memcpy(ports, h + 40, 4);
		return ZV_AF_INET6;
	}
	if (h + 20 <= end && (h[0] >> 4) == 4) {
		if (h[9] != ZV_UDP || ((h[6] & 0x1f) | h[7]) != 0)
			return 0; /* another protocol, or a later fragment: no UDP header */
		const __u32 ihl = (h[0] & 0xf) * 4;
		const __u8 *u = h + ihl;
		if (ihl >= 20 && u + 4 <= end) {
			__builtin_memcpy(local, h + 12, 4);
			__builtin_memcpy(remote, h + 16, 4);
			__builtin_memcpy(ports, u, 4);
			return ZV_AF_INET;
		}
	}
	__u8 version = 0;
	if (bpf_skb_load_bytes(skb, 0, &version, 1) != 0)
		return 0;
	version >>= 4;
	if (version == 4) {
		__u8 hdr[20];
		if (bpf_skb_load_bytes(skb, 0, hdr, sizeof(hdr)) != 0 || hdr[9] != ZV_UDP)
			return 0;
		if (((hdr[6] & 0x1f) | hdr[7]) != 0)
			return 0;
		__builtin_memcpy(local, hdr + 12, 4);
		__builtin_memcpy(remote, hdr + 16, 4);
		if (bpf_skb_load_bytes(skb, (hdr[0] & 0xf) * 4, ports, 4) != 0)
			return 0;
		return ZV_AF_INET;
	}
	if (version == 6) {
		__u8 hdr[40];
		if (bpf_skb_load_bytes(skb, 0, hdr, sizeof(hdr)) != 0 || hdr[6] != ZV_UDP)
			return 0;
		__builtin_memcpy(local, hdr + 8, 16);
		__builtin_memcpy(remote, hdr + 24, 16);
		if (bpf_skb_load_bytes(skb, 40, ports, 4) != 0)
			return 0;
		return ZV_AF_INET6;
	}
	return 0;
}

/* The payload of the TCP segment being sent, where it is new data (its sequence number
 * is the socket's next: the socket counts it only once it has left); 0 for an ACK or
 * a retransmission. The headers of a segment made here are in the linear part. */
static __always_inline __u32 new_payload(struct __sk_buff *skb, __u32 snd_nxt)
{
	const __u8 *h = (const __u8 *)(long)skb->data;
	const __u8 *end = (const __u8 *)(long)skb->data_end;
	if (h + 1 > end)
		return 0;
	const __u32 ip_len = (h[0] >> 4) == 6 ? 40 : (h[0] & 0xf) * 4;
	if (ip_len < 20 || ip_len > 60)
		return 0;
	const __u8 *t = h + ip_len;
	if (t + 13 > end)
		return 0;
	__u32 seq;
	__builtin_memcpy(&seq, t + 4, 4);
	const __u32 headers = ip_len + (t[12] >> 4) * 4;
	if (bpf_ntohl(seq) != snd_nxt || skb->len <= headers)
		return 0;
	return skb->len - headers;
}

/* A counted connection's counters as its socket has them as it sends: what it sent
 * shows with this segment, and what came in with the ACK that follows it. */
static __always_inline void copy_tcp_counters(struct __sk_buff *skb, struct bpf_sock *sk)
{
	__u64 cookie = bpf_get_socket_cookie(skb);
	const struct zv_tcp_conn *conn = bpf_map_lookup_elem(&zv_tcp_conns, &cookie);
	if (!conn)
		return;
	__u32 index = conn->slot;
	struct zv_tcp_slot *t = bpf_map_lookup_elem(&zv_tcp_slots, &index);
	struct bpf_tcp_sock *tp = bpf_tcp_sock(sk);
	if (!t || !tp)
		return;
	const __u32 snd_nxt = tp->snd_nxt;
	put_counters(t, tp->bytes_acked, snd_nxt - tp->snd_una + new_payload(skb, snd_nxt), tp->bytes_received);
}

/* UDP: the ends are only sure in the packet itself (a connected socket binds its
 * port after the connect hook; an unconnected one names its peer per datagram).
 * One compare per packet for a connected socket; a new peer is reported once. */
SEC("cgroup_skb/egress")
int zv_egress(struct __sk_buff *skb)
{
	struct bpf_sock *sk = skb->sk;
	if (!sk)
		return 1;
	sk = bpf_sk_fullsock(sk);
	if (!sk)
		return 1;
	if (sk->protocol == ZV_TCP) {
		if (zv_count_tcp)
			copy_tcp_counters(skb, sk);
		return 1;
	}
	if (sk->protocol != ZV_UDP)
		return 1;
	struct zv_sock_owner *o = bpf_sk_storage_get(&zv_owners, sk, 0, 0);
	if (!o)
		return 1;

	__u8 local[16] __attribute__((aligned(8))) = {};
	__u8 remote[16] __attribute__((aligned(8))) = {};
	__u16 ports[2] = {};
	const __u8 family = udp_ends(skb, local, remote, ports);
	if (!family)
		return 1;
	const __u16 lport = bpf_ntohs(ports[0]), rport = bpf_ntohs(ports[1]);
	if (o->last_remote_port == rport && o->last_local_port == lport &&
	    same16(o->last_remote, remote))
		return 1;

	/* Every peer reported for the socket is its last one or in zv_udp_peers: a peer
	 * goes into the map only as the socket leaves it, so a socket with one peer (every
	 * connected one) touches no map. A port of 0 is no peer: none reported yet, or the
	 * last report found the ring full. */
	struct zv_udp_peer peer = {};
	peer.cookie = bpf_get_socket_cookie(skb);
	__u8 one = 1;
	int known = 0;
	if (o->last_local_port != 0) {
		if (!o->last_in_map) {
			__builtin_memcpy(peer.remote, o->last_remote, 16);
			peer.remote_port = o->last_remote_port;
			peer.local_port = o->last_local_port;
			bpf_map_update_elem(&zv_udp_peers, &peer, &one, BPF_ANY);
		}
		__builtin_memcpy(peer.remote, remote, 16);
		peer.remote_port = rport;
		peer.local_port = lport;
		known = bpf_map_lookup_elem(&zv_udp_peers, &peer) != 0;
	}
	__builtin_memcpy(o->last_remote, remote, 16);
	o->last_remote_port = rport;
	o->last_local_port = lport;
	o->last_in_map = known;
	if (known)
		return 1;
	struct zv_sock_event *e = reserve(o, ZV_EVENT_UDP_SEND);
	if (!e) {
		/* A full ring: the peer stays unreported, so its next datagram tries again. */
		o->last_remote_port = 0;
		o->last_local_port = 0;
		return 1;
	}
	e->cookie = peer.cookie;
	e->family = family;
	e->protocol = ZV_UDP;
	e->local_port = lport;
	e->remote_port = rport;
	__builtin_memcpy(e->local_addr, local, 16);
	__builtin_memcpy(e->remote_addr, remote, 16);
	submit(e);
	return 1;
}

/* A program starts in the watched namespace: its pid, executable and the file name it
 * was started by, at once, so the service reads the program's name while it runs. Every
 * process of the machine passes here; the namespace's are few. */
SEC("tp_btf/sched_process_exec")
int zv_exec(__u64 *ctx)
{
	if (!zv_exe_ids)
		return 0;
	struct task_struct *task = (struct task_struct *)bpf_get_current_task();
	if (BPF_CORE_READ(task, nsproxy, net_ns, ns.inum) != zv_netns_inum)
		return 0;
	struct zv_exec_event *e = bpf_ringbuf_reserve(&zv_events, sizeof(*e), 0);
	if (!e) {
		count(ZV_COUNT_DROPPED);
		return 0;
	}
	__builtin_memset(&e->head, 0, sizeof(e->head));
	e->head.kind = ZV_EVENT_EXEC;
	e->head.pid = bpf_get_current_pid_tgid() >> 32;
	e->head.uid = (__u32)bpf_get_current_uid_gid();
	exe_of_current(&e->head.exe_ino, &e->head.exe_dev);
	struct linux_binprm *bprm = (struct linux_binprm *)ctx[2];
	const char *name = BPF_CORE_READ(bprm, filename);
	if (bpf_probe_read_kernel_str(e->path, sizeof(e->path), name) < 0)
		e->path[0] = 0;
	bpf_ringbuf_submit(e, BPF_RB_FORCE_WAKEUP);
	return 0;
}
