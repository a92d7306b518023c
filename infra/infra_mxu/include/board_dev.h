/*
 * The board's devices as libboardio reaches them: the GPIO driver
 * ("/dev/gpio"), the Ethernet driver's private requests, and the switch tool
 * whose output is read back.
 *
 * On the appliance these are plain system calls (open, ioctl, a datagram
 * socket's SIOCDEVPRIVATE requests, popen). The host build (libboarddev)
 * touches no device:
 *  - board_dev_open opens the file at the appliance path under the root, so
 *    a test seeds "/dev/gpio" as a plain file; a missing file fails as a
 *    missing device would;
 *  - board_dev_ioctl journals "ioctl PATH 0xREQUEST W0 W1 ..." (the argument
 *    as 32-bit words, decimal) in the command journal; it fails with EINVAL
 *    when the seeded device file holds a line "refuse 0xREQUEST";
 *  - board_eth_request answers from "/var/board/IFNAME/0xREQUEST/0xWORD0"
 *    (request as %x, first word as %08x): the file holds answers separated by
 *    white space (decimal or 0x hex); each request takes the first and
 *    removes it while more than one is left, so the last answer stays. A
 *    missing file fails the request;
 *  - board_popen journals the command line and reads its output from
 *    "/var/board/cmd/NAME", NAME being the command with every character
 *    other than letters, digits, ".", "-" and "_" turned into "_"; no such
 *    file fails as a command that cannot be started.
 * All calls are thread-safe.
 */
#ifndef BOARD_DEV_H
#define BOARD_DEV_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a device (appliance path) read-write. A descriptor, or -1 (errno). */
int board_dev_open(const char *path);

/* One request on a descriptor of board_dev_open; arg holds len bytes that the
 * driver may read and write. 0, or -1 (errno). */
int board_dev_ioctl(int fd, unsigned long request, void *arg, size_t len);

/* Closes a descriptor of board_dev_open. 0, or -1 (errno). */
int board_dev_close(int fd);

/*
 * A private request of an Ethernet driver (SIOCDEVPRIVATE + n) on interface
 * ifname, through an IPv4 datagram socket, with the interface request's data
 * pointing at two words: words[0] carries the request, words[1] receives the
 * answer. 0, or -1 (errno) when the socket or the request fails.
 */
int board_eth_request(const char *ifname, unsigned long request, uint32_t words[2]);

/* Runs a shell command with its output piped back (popen "r"). NULL when it
 * cannot be started. Close with board_pclose. */
FILE *board_popen(const char *cmd);

/* Closes a stream of board_popen: the command's wait status, or -1. */
int board_pclose(FILE *fp);

#ifdef __cplusplus
}
#endif

#endif /* BOARD_DEV_H */
