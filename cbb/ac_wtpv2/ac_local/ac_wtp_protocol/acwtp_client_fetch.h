/*
 * Fetches of a slave from its master AC: files the master serves by HTTP on
 * its file-transfer port, fetched with the platform's wget program.
 *
 * Only a checked master address, the port and a checked path go into the
 * URL; wget is started with an argument vector, never through a shell, and
 * writes a temporary file that replaces the target only when the fetch
 * succeeded, so a failed fetch leaves whatever file was there.
 *
 * A master is trusted for what it orders, not for what it then serves:
 * every fetch is bounded in bytes (the size the order announced, through
 * wget's file-size limit) and in time (wget's read time-out, and a deadline
 * after which wget is killed), and a fetch on the AC-link thread keeps the
 * link's echo going while it waits.
 *
 * Then what the master's orders fetch (acwtp_client_fetch.cpp): an AP image
 * for a relayed AP upgrade, the controller's own firmware (kind 7, with the
 * kind-8 progress reports) and a configuration backup to restore; and the
 * slave's own backup sent back as the answer of a relayed get request.
 */
#ifndef ACWTP_CLIENT_FETCH_H
#define ACWTP_CLIENT_FETCH_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

struct ac_msg_pkt;

/* A path from the master that may be asked for: non-empty, at most 63
 * characters, only letters, digits, "/", ".", "_" and "-", no "..". */
bool ac_master_path_ok(const char *path);

/* A plain file name carried in a field of `field` bytes: non-empty, shorter
 * than the field, only letters, digits, ".", "_" and "-", not "." or "..". */
bool ac_plain_name_ok(const char *name, size_t field);

/*
 * What bounds one fetch, in real milliseconds (ac_fetch_bounds_of scales):
 * wget's read time-out, the whole fetch's deadline, and the most bytes the
 * fetched file may hold.
 */
struct ac_fetch_bounds {
    long long read_ms;
    long long deadline_ms;
    unsigned long long max_bytes;
};

/* Bounds from waits in seconds as the orders give them: scaled by
 * AC_TIME_SCALE like every internal wait, but never below a few real
 * seconds (starting wget alone can take a second on a busy machine). */
ac_fetch_bounds ac_fetch_bounds_of(int read_secs, int deadline_secs, unsigned long long max_bytes);

/*
 * Fetches http://ip:port/path into the appliance file `out` (root applied
 * here) within `b`. `path` is appended as it stands after the port's "/"
 * (so "/var/apimage" gives two slashes) and must be made of the characters
 * ac_master_path_ok allows, without ".."; `ip` must be a dotted IPv4
 * address. A fetch that fails, passes its deadline or would exceed
 * max_bytes leaves no file of its own. On the AC-link thread the link's
 * echo goes on meanwhile. Returns wget's exit status (0: fetched), -1 when
 * the address, port or path was refused, wget could not run, was stopped
 * at the deadline or wrote past the bound.
 */
int ac_fetch_url(const char *ip, uint16_t port, const char *path, const char *out, const ac_fetch_bounds &b);

/* The same from the master the link is joined to (g_serv_ip, g_tftp_port). */
int ac_fetch_from_master(const char *path, const char *out, const ac_fetch_bounds &b);

/* ---- What the master's orders fetch ---- */

#define Z_IMAGE_NAME_LEN 64
#define Z_IMAGE_DATA_LEN 1536
#define AC_FW_IMAGE_FILE "/var/image"
#define AC_CFG_BACKUP_FILE "/var/tmp_cfg.cfg"
#define AC_MASTER_AP_IMAGE "/var/apimage"
/*
 * The most an order may announce, checked before anything is fetched or
 * allocated: the size an order announces bounds its fetch, and a master
 * announces what it likes, while "/var" is RAM and a backup is read whole
 * into memory to be restored. The system's own backup text is tens of
 * kilobytes; an image well under 64 MiB. An order above its ceiling fails
 * as a failed fetch. (A picture announces nothing: its bound is the record
 * the link carries it in, 131,072 bytes.)
 */
#define AC_FETCH_BACKUP_MAX (1024u * 1024u)
#define AC_FETCH_IMAGE_MAX (64u * 1024u * 1024u)
/* An image fetch: wget's network time-out, and the whole fetch. */
#define AC_FETCH_IMAGE_SECS 240
/* A backup fetch: wget's read time-out, and all tries together. */
#define AC_FETCH_BACKUP_READ_SECS 30
#define AC_FETCH_BACKUP_SECS 60

/* Progress report bytes of kind 8. */
enum {
    AC_FW_REPORT_WRITING = 4, /* the image is valid and being written */
    AC_FW_REPORT_WRITTEN = 5, /* written, the slave reboots */
    AC_FW_REPORT_FAILED = 6,  /* the fetch, the size, the check or the write failed */
};

/*
 * The AP-image download state. `flag` is set by the AC-link thread when a
 * download starts and cleared by the download thread when it ends; `name`
 * and `data` are written only while no download runs, before the thread
 * starts, and read by that thread alone.
 */
struct z_image_info {
    std::atomic<int> flag;
    uint8_t name[Z_IMAGE_NAME_LEN];
    uint8_t data[Z_IMAGE_DATA_LEN];
};
extern z_image_info g_z_image_info;

/* Clears the download state (no download may run). */
void clear_down_load_state(void);

/* Stores the download state's flag (1 while an AP image download runs) in
 * *flag. */
void get_down_load_flag(int *flag);

/*
 * Starts the AP image download for the relayed, accepted SET_AP_UPGRADE_REQ
 * `rev` into the model's image file `name`, on a detached thread. 255 when
 * the request's image size is 0, missing or above AC_FETCH_IMAGE_MAX, or a
 * download runs already (or the thread cannot be started); else 0.
 */
int download_image_from_ac(const struct ac_msg_pkt *rev, const char *name);
/* The download thread (arg unused). */
void *down_load_image(void *arg);

/*
 * Kind 7, a controller firmware order (the checked packet, room bytes):
 * answers at once, fetches "/var/image", checks it and starts the writing
 * thread, reporting 4 or 6 (an image announced above AC_FETCH_IMAGE_MAX is
 * not fetched: 6). 0 when the image was fetched with the right size, else
 * 255. Runs on the AC-link thread.
 */
int handle_remote_upgrade_req(uint8_t *pkt, size_t room);

/* Checks the controller image `filename` with the platform's check_fw
 * (which sets fw_type) and starts the writing thread. 0, or 255. */
int ac_update(const char *filename);
/* Starts write_image detached; 0, or the pthread error. */
int call_write_image_pthread(void);
/* The firmware-writing thread: stops the services, writes "/var/image",
 * reports 5 and reboots; or, when the write fails, starts the services
 * again and reports 6. */
void *write_image(void *arg);

/*
 * SET_SYSTEM_CFG_BACK_REQ (data: a config_image_file): fetches the backup
 * into "/var/tmp_cfg.cfg" (up to 5 tries within one deadline), and when it
 * has the announced size sends the kind-12 notice, restores it and reboots;
 * a file of another size is removed. A backup announced above
 * AC_FETCH_BACKUP_MAX is not fetched and none is restored or kept. 255 on a
 * refused order or a failed fetch, else 0.
 */
int handle_system_cfg_back_req(const struct ac_msg_pkt *pkt);

/*
 * GET_SYSTEM_CFG_REQ: has the platform write the configuration backup,
 * waits 3 s, and copies the backup into send_buf (which holds 471,040
 * bytes); *len gets its size, 0 when it is missing, empty or larger than
 * 471,040 bytes. 0, or 255 when there is no answer.
 */
int handle_system_cfg_download(uint8_t *send_buf, uint32_t *len);

#endif /* ACWTP_CLIENT_FETCH_H */
