/*
 * libcommon: the platform's common library (shell commands, interface
 * queries, system log, firmware checks, processes).
 *
 * The host build never changes the host: each call that would (a shell
 * command, a signal, a service-controller message, a flash write) appends
 * one line to the command journal "/var/log/system_cmd.log" under the root
 * instead. Paths given to these calls are appliance paths; the root is put
 * in front inside. All calls are thread-safe.
 */
#ifndef LIBCOMMON_H
#define LIBCOMMON_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer sizes the callers provide. */
#define LIBCOMMON_IP_TEXT_LEN 16   /* getIfIp, getIfNetmask: "255.255.255.255" */
#define LIBCOMMON_NETWORK_TEXT_LEN 24 /* check_network */
#define LIBCOMMON_MAC_LEN 6        /* getIfNetMac */
#define LIBCOMMON_MAC_TEXT_LEN 18  /* ethaddr_ntoa: "xx:xx:xx:xx:xx:xx" */

/*
 * Formats a shell command line and journals it as one line (line ends inside
 * become blanks); it is not run. Returns 0, or -1 when the journal cannot be
 * written. Never format outside input into the line.
 * The configuration command's file operations ("cfm show PATH", "cfm urlshow
 * PATH", "cfm Upload") are also carried out on the store's files under the
 * root, so that a configuration backup and its restore work on the host.
 */
int doSystemCmd(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/*
 * Name of the LAN interface: the environment variable AC_LAN_IF when set and
 * not empty, else the store key "lan.ifname" when set and not empty, else
 * "br0". The text stays valid for the life of the process; do not free it.
 */
const char *getLanIfName(void);

/* IPv4 address / netmask of an interface as dotted text into ip (at least
 * LIBCOMMON_IP_TEXT_LEN bytes). Returns 0, or -1 (ip then "") when the
 * interface is missing or has no address. */
int getIfIp(const char *ifname, char *ip);
int getIfNetmask(const char *ifname, char *mask);

/* Hardware address of an interface: 6 bytes into mac. Returns 0 or -1. */
int getIfNetMac(const char *ifname, unsigned char *mac);

/*
 * Whether the network is up: the LAN interface (getLanIfName) exists and is
 * up, with or without an address. Returns 1 when up, 0 when not.
 * buf (LIBCOMMON_NETWORK_TEXT_LEN bytes) receives the interface's address as
 * dotted text, or the interface name when it has no address; "" when down.
 */
int check_network(char *buf);

/*
 * Firmware image of the controller: accepted when path names a non-empty
 * regular file. Returns 0 and stores the image type (1) in *type; -1 when
 * the file is missing or unreadable, -2 when it is empty.
 */
int check_fw(const char *path, int *type);

/*
 * Writes a checked controller image to flash: the host build copies it to
 * "/var/flash/<file name>" under the root and journals
 * "upgradefw PATH TYPE > /var/flash/NAME".
 * Returns 1 when written (the caller then reboots the board), -1 on failure.
 */
int upgradefw(const char *path, int type);

/*
 * AP firmware image: accepted when path names a non-empty regular file.
 * Returns 0 and stores the image type (1) in *type; -1 when the file is
 * missing or unreadable, -2 when it is empty. flag_old_crc (the model's
 * checksum flag) does not change the host check.
 */
int check_ap_fw(const char *path, int *type, int flag_old_crc);

/* Non-zero (1) when the file exists, else 0. */
int check_file_exist(const char *path);

/* 1 while a process of that name runs (its command name or the base name of
 * its argv[0]), else 0. Reads the host's /proc. */
int check_app(const char *name);

/* Signal to the running processes of that name: journalled as
 * "killall -SIG NAME". Returns 0, or -1 when the journal cannot be written. */
int send_signal(const char *name, int sig);

/* Sets the system clock to secs seconds since the epoch: journalled as
 * "settimeofday SECS" (the host's clock is left alone). Returns 0, or -1
 * when the journal cannot be written. */
int set_system_clock(long long secs);

/* A message to the platform's service controller: module number and text
 * such as "op=3". Journalled as "send_msg_to_netctrl MODULE TEXT".
 * Returns 0, or -1 for a null text or a journal that cannot be written. */
int send_msg_to_netctrl(int module, const char *msg);

/*
 * Writes the formatted text into a file: mode 0 writes the file afresh,
 * mode 1 appends. The text is written as formatted (no line end is added).
 * Returns 0, or -1 on failure or for another mode.
 */
int do_file_cmd(const char *path, int mode, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/*
 * One entry in the system log with a log type: appends "TYPE<TAB>TEXT" as
 * one line to "/var/log/messages" under the root, and sends the record to
 * logkeeperd's log queue (key ftok("/bin/logkeeperd", 0)) when that queue
 * exists; the queue is never created here. Queue records carry the type as
 * message type (only types > 0 can be sent) and the text in 256 bytes, cut
 * to 255 characters and terminated; a full queue drops the record rather
 * than blocking the caller.
 */
void qxSyslog(int type, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Seconds since the system started. */
long get_uptime(void);

/* MAC bytes (6) as "xx:xx:xx:xx:xx:xx" into buf (LIBCOMMON_MAC_TEXT_LEN
 * bytes). Returns buf, or NULL for a null argument. */
char *ethaddr_ntoa(const unsigned char *mac, char *buf);

#ifdef __cplusplus
}
#endif

#endif /* LIBCOMMON_H */
