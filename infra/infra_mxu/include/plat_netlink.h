/*
 * Netlink link to a kernel module (libcommon): the portal kernel module
 * listens on protocol 29. On the appliance these are socket(AF_NETLINK,
 * SOCK_DGRAM, protocol), sendmsg to the kernel (port id 0, no groups) and
 * recvfrom with the sender's port id.
 *
 * The host build has no such module: a socket is a Unix datagram socket and
 * the kernel's end is whatever is bound at the appliance path
 * "/var/run/kernel_netlink.<protocol>" under the root (a test's stand-in
 * module); with nothing bound there a send fails, as on a unit without the
 * module. A datagram from that path reports port id 0, one from anywhere
 * else a non-zero id.
 */
#ifndef PLAT_NETLINK_H
#define PLAT_NETLINK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host build's kernel end, "%d" the protocol. */
#define PLAT_NETLINK_KERNEL_PATH "/var/run/kernel_netlink.%d"

/* A new socket of the protocol (close it with nl_close), or -1 with errno. */
int nl_open(int protocol);

/* Closes a socket of nl_open. */
int nl_close(int fd);

/* Sends len bytes to the kernel: the count sent, or -1 with errno. */
ssize_t nl_send_to_kernel(int fd, const void *buf, size_t len);

/* Receives one message (flags as recv, e.g. MSG_DONTWAIT); *peer_pid gets
 * the sender's port id (0: the kernel). The count received, or -1 with errno. */
ssize_t nl_recv(int fd, void *buf, size_t len, int flags, uint32_t *peer_pid);

#ifdef __cplusplus
}
#endif

#endif /* PLAT_NETLINK_H */
