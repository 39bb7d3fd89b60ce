/* What the socket-owner programs and the service share: the event record, the
 * owner kept on each socket and the counter slots. Plain UAPI types, so the programs
 * and the C++ side build from the same header with no kernel BTF. New records, maps
 * and fields go at the end. */
#pragma once
#include <linux/types.h>

/* Event kinds. */
#define ZV_EVENT_TCP_CONNECT 1 /* an outgoing TCP connection sends its SYN */
#define ZV_EVENT_TCP_ACCEPT 2  /* an incoming TCP connection is established (owner: the listener's) */
#define ZV_EVENT_UDP_SEND 3    /* a UDP socket sends to a peer it had not sent to */
#define ZV_EVENT_TCP_CLOSE 4   /* a counted TCP connection closed (a zv_tcp_counts record) */
#define ZV_EVENT_EXEC 5        /* a process of the watched namespace ran a program (a zv_exec_event record) */

/* The ring's size as built; the loader may set another before the load. */
#define ZV_RING_BYTES (1 << 20)

/* An event's uid where its hook cannot read it (the pid is always its owner's). */
#define ZV_UID_UNKNOWN 0xffffffffu

/* Counter slots (a per-CPU array). */
#define ZV_COUNT_EVENTS 0  /* unused: the reader counts the reports it takes */
#define ZV_COUNT_DROPPED 1 /* events lost: the ring was full */
#define ZV_COUNT_NO_STORAGE 2 /* sockets whose owner could not be kept */
#define ZV_COUNT_NO_SLOT 3 /* TCP connections left to conntrack: every counter slot was taken */
#define ZV_COUNT_CLOSE_DROPPED 4 /* counted connections' last counters lost: the ring was full */
#define ZV_COUNT_SLOTS 8

/* One socket with its owner at the moment its connection started. Addresses in network
 * order (IPv4 in the first four bytes), ports in host order. */
struct zv_sock_event {
	__u64 cookie; /* UDP: the socket's cookie; TCP: 0, nobody needs it */
	__u32 pid;    /* thread group id in the initial pid namespace; 0: the start alone, owner unknown */
	__u32 uid;    /* ZV_UID_UNKNOWN where the hook cannot tell */
	__u8 kind;
	__u8 family; /* AF_INET or AF_INET6 */
	__u8 protocol;
	__u8 pad;
	__u16 local_port;
	__u16 remote_port;
	__u8 local_addr[16];
	__u8 remote_addr[16];
	/* The executable the owner ran as the connection started (its file's inode and
	 * device, as the kernel encodes it); 0: not read. */
	__u64 exe_ino;
	__u32 exe_dev;
	__u32 pad2;
};

/* Kept on each socket of the watched namespace (socket storage, cloned to the
 * connections a listener accepts). */
struct zv_sock_owner {
	__u32 pid;
	__u32 uid;
	/* The last UDP peer reported, so a connected socket costs one compare per packet. */
	__u8 last_remote[16];
	__u16 last_remote_port;
	__u16 last_local_port;
	/* Whether that peer is in zv_udp_peers already. */
	__u8 last_in_map;
	__u8 pad[3];
	__u32 exe_dev; /* the owner's executable as in zv_sock_event */
	__u32 pad2;
	__u64 exe_ino;
};

/* A UDP peer already reported for a socket (bounded LRU). */
struct zv_udp_peer {
	__u64 cookie;
	__u8 remote[16];
	__u16 remote_port;
	__u16 local_port;
	__u32 pad;
};

/* Counter slots of TCP connections: an array the service maps and reads in place. */
#define ZV_TCP_SLOTS 4096

/* One counted TCP connection: its ends (as in zv_sock_event) and its payload counters,
 * written at each packet it sends. `seq` is odd while the slot is given or freed, so a
 * reader that sees it odd, or changed across its copy, reads the slot again later. */
struct zv_tcp_slot {
	__u32 seq;
	__u8 family; /* 0: free */
	/* Sequence numbers the socket's counters take that carry no data: the SYN of an
	 * outgoing connection and its FIN, the peer's FIN. */
	__u8 sent_extra;
	__u16 local_port;
	__u16 remote_port;
	__u8 received_extra;
	__u8 pad;
	__u8 local_addr[16];
	__u8 remote_addr[16];
	__u32 pad3;
	__u64 bytes_sent; /* acknowledged, and in flight */
	__u64 bytes_received;
};

/* A counted TCP connection's last counters, sent through the ring as it closes (kind
 * ZV_EVENT_TCP_CLOSE), as its slot is freed then. */
struct zv_tcp_counts {
	struct zv_sock_event ends;
	__u64 bytes_sent;
	__u64 bytes_received;
};

/* A program run by a process of the watched namespace (kind ZV_EVENT_EXEC): its pid and
 * executable in the head, and the file name the program was started by. Sent at once,
 * so the service names the file while the process still runs. */
#define ZV_EXEC_PATH 256
struct zv_exec_event {
	struct zv_sock_event head;
	char path[ZV_EXEC_PATH];
};
