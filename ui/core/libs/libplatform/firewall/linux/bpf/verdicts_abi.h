/* What the verdict programs and the service share: the key of a decided program (its
 * executable file) and what was decided for it. Plain UAPI types, so both sides build
 * from this header. */
#pragma once
#include <linux/types.h>

/* A decision for one protocol. */
#define ZV_VERDICT_NONE 0 /* not decided: the connection goes to the service */
#define ZV_VERDICT_ALLOW 1
#define ZV_VERDICT_BLOCK 2

/* Counter slots (a per-CPU array). */
#define ZV_VCOUNT_ALLOWED 0 /* connections marked allowed in the kernel */
#define ZV_VCOUNT_BLOCKED 1 /* connections marked blocked in the kernel */
#define ZV_VCOUNT_UNDECIDED 2 /* connections left to the service */
#define ZV_VCOUNT_REFUSED 3 /* sockets refused when they were made */
#define ZV_VCOUNT_LISTENERS 4 /* listening sockets marked with their program's decision at bind */
#define ZV_VCOUNT_LISTENER_EXECS 5 /* processes that ran another program holding such a socket */
#define ZV_VCOUNT_EVENTS_LOST 6 /* of those, the ones the full ring buffer could not take */
#define ZV_VCOUNT_SLOTS 7

/* The executable by its file: inode number and the kernel's device number of its
 * file system (major << 20 | minor). */
struct zv_exe_key {
	__u64 ino;
	__u32 dev;
	__u32 pad;
};

/* Each program's decisions carry a key of their own, given by the service; the marks
 * made from them carry it too. A decision counts while its key is at least the
 * programs' zv_generation: a change of the profile or of a rule for every program
 * raises it, so older decisions stop counting at once. A change of one program's rules
 * gives that program a new key (its entry rewritten in place) and the table stops
 * honouring the marks of its old ones; the other programs' decisions stay. */
struct zv_exe_verdict {
	__u32 key;
	__u8 tcp;
	__u8 udp;
	__u8 other; /* every other protocol: decided when the socket is made */
	__u8 tcp_in; /* inbound, for the sockets the program binds */
	__u8 udp_in;
	__u8 pad[3];
};

/* A socket bound by a decided program carries ZV_LISTEN_BASE | blocked << 23 | key, key
 * being its decision's key's low 23 bits, so the allowed marks of the keys from one on
 * are one range and the blocked ones another: the table honours only the marks of keys
 * still counting, so a listener marked under older rules (or by a program its process
 * no longer runs, whose keys then stop counting) waits for the queue again. */
#define ZV_LISTEN_BASE 0x5c000000u
#define ZV_LISTEN_MASK 0xff000000u
#define ZV_LISTEN_KEY_MASK 0x7fffffu
#define ZV_MARK_BLOCKED 0x800000u

static inline __u32 zv_listen_mark(__u32 key, int blocked)
{
	return ZV_LISTEN_BASE | (blocked ? ZV_MARK_BLOCKED : 0u) | (key & ZV_LISTEN_KEY_MASK);
}

/* A socket whose program was decided when it connected carries ZV_SOCK_BASE | blocked << 23
 * | key, as a bound one does: the table honours only the marks of keys still counting,
 * so a socket connected under older rules (blocked, or allowed before a block) is
 * decided again by the queue, without reconnecting. */
#define ZV_SOCK_BASE 0x5d000000u
#define ZV_SOCK_MASK 0xff000000u

static inline __u32 zv_sock_mark(__u32 key, int blocked)
{
	return ZV_SOCK_BASE | (blocked ? ZV_MARK_BLOCKED : 0u) | (key & ZV_LISTEN_KEY_MASK);
}

/* What the ring buffer zv_listen_events carries: a process holding marked listeners ran
 * another program; `exe` is the program that bound them. */
struct zv_listen_exec {
	__u32 pid;
	__u32 pad;
	struct zv_exe_key exe;
};

/* A connection left to the service carries the mark ZV_PENDING_BASE | sequence (24
 * bits): the slot sequence % ZV_PENDING_SLOTS of zv_pending holds the process that
 * connected, taken in its own context, so the service judges that one and not whoever
 * else holds the socket, even when it has exited since. A slot taken again since
 * holds another sequence, and counts for nothing. */
#define ZV_PENDING_BASE 0x5b000000u
#define ZV_PENDING_MASK 0xff000000u
#define ZV_PENDING_SLOTS (1u << 18)

struct zv_pending_owner {
	struct zv_exe_key exe;
	__u32 pid;
	__u32 sequence; /* as in the mark; never written: 0 with pid 0 */
};
