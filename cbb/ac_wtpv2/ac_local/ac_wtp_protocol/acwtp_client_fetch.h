/*
 * Fetches of a slave from its master AC: files the master serves by HTTP on
 * its file-transfer port, fetched with the platform's wget program.
 *
 * Only a checked master address, the port and a checked path go into the
 * URL; wget is started with an argument vector, never through a shell, and
 * writes a temporary file that replaces the target only when the fetch
 * succeeded, so a failed fetch leaves whatever file was there.
 */
#ifndef ACWTP_CLIENT_FETCH_H
#define ACWTP_CLIENT_FETCH_H

#include <stddef.h>
#include <stdint.h>

/* A path from the master that may be asked for: non-empty, at most 63
 * characters, only letters, digits, "/", ".", "_" and "-", no "..". */
bool ac_master_path_ok(const char *path);

/* A plain file name carried in a field of `field` bytes: non-empty, shorter
 * than the field, only letters, digits, ".", "_" and "-", not "." or "..". */
bool ac_plain_name_ok(const char *name, size_t field);

/*
 * Fetches http://ip:port/path into the appliance file `out` (root applied
 * here). `path` is appended as it stands after the port's "/" (so
 * "/var/apimage" gives two slashes) and must be made of the characters
 * ac_master_path_ok allows, without ".."; `ip` must be a dotted IPv4
 * address. timeout_secs > 0 is wget's network time-out, 0 gives none.
 * Returns wget's exit status (0: fetched), -1 when the address, port or
 * path was refused or wget could not run.
 */
int ac_fetch_url(const char *ip, uint16_t port, const char *path, const char *out, int timeout_secs);

/* The same from the master the link is joined to (g_serv_ip, g_tftp_port). */
int ac_fetch_from_master(const char *path, const char *out, int timeout_secs);

#endif /* ACWTP_CLIENT_FETCH_H */
