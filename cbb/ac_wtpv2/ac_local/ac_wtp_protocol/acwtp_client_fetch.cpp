/*
 * What the master's orders fetch (see acwtp_client_fetch.h): the AP image of
 * a relayed AP upgrade, the controller firmware of kind 7 with its kind-8
 * reports, the configuration backup to restore, and the slave's own backup
 * for the master.
 *
 * Every name asked of the master passes ac_master_path_ok first; a refused
 * name counts as a failed fetch. A size from the master is first held to
 * its kind's ceiling (above it the order fails before anything is fetched
 * or allocated); then it bounds the fetch and is compared with what the
 * fetch left on disk.
 */
#include "acwtp_client_fetch.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "ac_env.h"
#include "ac_link_proto.h"
#include "ac_thread_safety.h"
#include "acwtp.h"
#include "acwtp_client.h"
#include "acwtp_client_pkt.h"
#include "acwtp_msg.h"
#include "acwtp_process.h"
#include "cgi_ap_ops.h"
#include "cgi_dispatch.h"
#include "libcommon.h"
#include "mxu_sys.h"

z_image_info g_z_image_info;

namespace {

constexpr int kBackupTries = 5;
constexpr unsigned kBackupWaitSecs = 3;
constexpr unsigned long kAfterDownloadUs = 5000;
constexpr long long kRefusedLineSecs = 10;

/* The firmware order's reports leave in order: the AC-link thread holds this
 * from the check until report 4 is sent, and the writing thread passes it
 * before it reports, so 4 always precedes 5 or 6 (DESIGN.md). */
ac_mutex g_fw_report_mutex ACQUIRED_BEFORE(g_ac_link_send_mutex);

/* Size of the appliance file `path`, -1 when it is missing or not a regular
 * file. */
long long file_size(const char *path)
{
    struct stat st;
    if (stat(ac_path(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<long long>(st.st_size);
}

void remove_file(const char *path)
{
    if (unlink(ac_path(path).c_str()) != 0 && errno != ENOENT)
        AC_ERR("unlink %s failed: %s\n", path, strerror(errno));
}

int start_detached(void *(*fn)(void *))
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    const int rc = pthread_create(&tid, &attr, fn, nullptr);
    pthread_attr_destroy(&attr);
    return rc;
}

/* A one-byte packet of the firmware order (raw, crc 0) sent on the link. */
int send_byte(const ac_link_hdr_fields &f, uint8_t byte)
{
    uint8_t pkt[AC_LINK_HDR_LEN + 1 + AC_LINK_TRAILER_LEN];
    const long n = ac_link_build(pkt, sizeof pkt, &f, &byte, 1, AC_LINK_FORM_RAW);
    return n < 0 ? AC_RET_ERROR : send_local_data(pkt, static_cast<size_t>(n));
}

/* A report built on the received order's header: kind 8, a new sequence
 * number. */
int report_on(const ac_udp_pkt &order, uint8_t byte)
{
    const ac_link_hdr_fields f = {VARNO_ACUpgradeAck, order.pkt_type, static_cast<uint16_t>(get_seq_num()),
                                  order.reserve, order.type};
    return send_byte(f, byte);
}

/* Something the master sent refused (`what`: a name, an image, ...). The
 * master may repeat it at will, and what it sent is not printed: at most
 * one line each 10 s, counting the ones left out. */
void say_refused(const char *what, const char *why)
{
    static std::atomic<long long> s_next{0};
    static std::atomic<unsigned> s_quiet{0};
    const long long now = static_cast<long long>(ac_time());
    long long next = s_next.load();
    if (now < next || !s_next.compare_exchange_strong(next, now + kRefusedLineSecs)) {
        ++s_quiet;
        return;
    }
    AC_ERR("refused %s from the master: %s (%u more since the last such line)\n", what, why, s_quiet.exchange(0));
}

/* The config_image_file carried by an order, at most its 68 bytes of what
 * arrived (the rest zero). A name that fills its whole field has no end
 * inside it: it is left empty, so that no name the master never sent is
 * asked for (a shortened one would be). */
config_image_file image_file_of(const uint8_t *data, size_t have)
{
    config_image_file f;
    memset(&f, 0, sizeof f);
    memcpy(&f, data, have < sizeof f ? have : sizeof f);
    if (strnlen(f.filename, sizeof f.filename) == sizeof f.filename) {
        say_refused("a name", "it does not end inside its field");
        memset(f.filename, 0, sizeof f.filename);
    }
    return f;
}

/* Whether an order's name may be asked of the master; printed when not. */
bool name_ok(const config_image_file &img)
{
    if (ac_master_path_ok(img.filename))
        return true;
    say_refused("a name", "not a plain path");
    return false;
}

/* The fetch of an order's image, bounded by the size it announced; a
 * refused name is a failed fetch. */
int fetch_image(const config_image_file &img, const char *out)
{
    if (!name_ok(img))
        return -1;
    return ac_fetch_from_master(img.filename, out,
                                ac_fetch_bounds_of(AC_FETCH_IMAGE_SECS, AC_FETCH_IMAGE_SECS, img.size));
}

/* The image size behind the request's MACs, 0 where the data ends before. */
uint32_t announced_size(const AC_MSG_PKT *msg)
{
    const size_t off = 6u * msg->ap_num;
    const size_t have = acmsg_data_len(msg);
    uint32_t size = 0;
    if (off + sizeof size <= have)
        memcpy(&size, msg->data + off, sizeof size);
    return size;
}

} // namespace

/* ---- AP image for a relayed AP upgrade ---- */

void clear_down_load_state(void)
{
    g_z_image_info.flag.store(0);
    memset(g_z_image_info.name, 0, sizeof g_z_image_info.name);
    memset(g_z_image_info.data, 0, sizeof g_z_image_info.data);
}

void get_down_load_flag(int *flag)
{
    if (flag)
        *flag = g_z_image_info.flag.load();
}

int download_image_from_ac(const struct ac_msg_pkt *rev, const char *name)
{
    if (!rev || !name || announced_size(rev) == 0)
        return AC_RET_ERROR;
    if (announced_size(rev) > AC_FETCH_IMAGE_MAX) {
        say_refused("an AP image", "its announced size is above the 64 MiB ceiling");
        return AC_RET_ERROR;
    }
    int idle = 0;
    if (!g_z_image_info.flag.compare_exchange_strong(idle, 1))
        return AC_RET_ERROR;
    memset(g_z_image_info.name, 0, sizeof g_z_image_info.name);
    memcpy(g_z_image_info.name, name, strnlen(name, sizeof g_z_image_info.name - 1));
    // The copy keeps at most 1,536 bytes; its data length says what it holds.
    AC_MSG_PKT head;
    memcpy(&head, rev, sizeof head);
    size_t data = acmsg_data_len(rev);
    if (data > sizeof g_z_image_info.data - AC_MSG_HDR_LEN)
        data = sizeof g_z_image_info.data - AC_MSG_HDR_LEN;
    head.msg_data_len = static_cast<int32_t>(data);
    memset(g_z_image_info.data, 0, sizeof g_z_image_info.data);
    memcpy(g_z_image_info.data, &head, sizeof head);
    memcpy(g_z_image_info.data + AC_MSG_HDR_LEN, rev->data, data);
    if (start_detached(down_load_image) != 0) {
        AC_ERR("Create discovery thread is fail.\n");
        g_z_image_info.flag.store(0);
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

void *down_load_image(void *)
{
    char name[Z_IMAGE_NAME_LEN];
    memcpy(name, g_z_image_info.name, sizeof name);
    name[sizeof name - 1] = '\0';
    alignas(AC_MSG_PKT) uint8_t req[Z_IMAGE_DATA_LEN];
    memcpy(req, g_z_image_info.data, sizeof req);
    const auto *msg = reinterpret_cast<const AC_MSG_PKT *>(req);

    const uint32_t want = announced_size(msg);
    const int rc =
        ac_fetch_from_master(AC_MASTER_AP_IMAGE, name, ac_fetch_bounds_of(AC_FETCH_IMAGE_SECS, AC_FETCH_IMAGE_SECS, want));
    ac_usleep(kAfterDownloadUs);
    const long long size = file_size(name);
    /* As for the controller's image: a failed fetch is never taken for one. */
    if (rc == 0 && size >= 0 && static_cast<unsigned long long>(size) == want) {
        if (acwtp_msg_assem(CGI_MSG, msg) != AC_RET_OK) {
            AC_ERR("the upgrade of the fetched image %s could not be queued\n", name);
            remove_file(name);
        }
    } else {
        AC_ERR("AP image %s: fetch status %d, %lld bytes where %u were announced\n", name, rc, size, want);
        remove_file(name);
    }
    g_z_image_info.flag.store(0);
    return nullptr;
}

/* ---- Controller firmware (kind 7) ---- */

int ac_update(const char *filename)
{
    if (!filename || check_fw(filename, &fw_type) != 0) {
        AC_ERR("firmware is not valid.\n");
        return AC_RET_ERROR;
    }
    const int rc = call_write_image_pthread();
    if (rc != 0) {
        AC_ERR("the firmware-writing thread could not be started: %s\n", strerror(rc));
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int call_write_image_pthread(void)
{
    return start_detached(write_image);
}

void *write_image(void *)
{
    const ac_link_hdr_fields f = {VARNO_ACUpgradeAck, AC_LINK_PKT_NORMAL, static_cast<uint16_t>(get_seq_num()), 0,
                                  g_ac_type};
    kill_all_process();
    const int rc = upgradefw(AC_FW_IMAGE_FILE, fw_type);
    { ac_lock_guard after_report_4(g_fw_report_mutex); }
    if (rc == -1) {
        AC_ERR("writing %s as firmware failed: the services start again\n", AC_FW_IMAGE_FILE);
        /* The unit goes on running the old firmware: with its services. */
        start_all_process();
        send_byte(f, AC_FW_REPORT_FAILED);
        g_upgrade_flag.store(0);
        return nullptr;
    }
    send_byte(f, AC_FW_REPORT_WRITTEN);
    ac_sleep(2);
    m7720_reboot();
    return nullptr;
}

int handle_remote_upgrade_req(uint8_t *pkt, size_t room)
{
    if (!pkt || room < AC_LINK_HDR_LEN)
        return AC_RET_ERROR;
    ac_udp_pkt order;
    memcpy(&order, pkt, sizeof order);
    const config_image_file img = image_file_of(pkt + AC_LINK_HDR_LEN, ac_link_plain_len(pkt, room));

    const ac_link_hdr_fields answer = {order.msg_type, order.pkt_type, order.seq_num, order.reserve, order.type};
    send_byte(answer, img.size == 0 ? 1 : 0);

    /* Above the ceiling it ends as a fetch that failed: answered as any
     * order, nothing fetched, reported 6. */
    if (img.size > AC_FETCH_IMAGE_MAX) {
        say_refused("a controller image", "its announced size is above the 64 MiB ceiling");
    } else if (img.size != 0) {
        g_upgrade_flag.store(1);
        /* A failed fetch leaves an earlier file in place: only a fetch that
         * succeeded may be taken for the image ordered. */
        const int rc = fetch_image(img, AC_FW_IMAGE_FILE);
        ac_sleep(1);
        const long long size = file_size(AC_FW_IMAGE_FILE);
        if (rc == 0 && size >= 0 && static_cast<unsigned long long>(size) == img.size) {
            ac_lock_guard hold(g_fw_report_mutex);
            if (ac_update(AC_FW_IMAGE_FILE) != AC_RET_OK) {
                report_on(order, AC_FW_REPORT_FAILED);
                g_upgrade_flag.store(0);
            } else {
                report_on(order, AC_FW_REPORT_WRITING);
            }
            return AC_RET_OK;
        }
        AC_ERR("controller image: fetch status %d, %lld bytes where %u were announced\n", rc, size, img.size);
    }
    remove_file(AC_FW_IMAGE_FILE);
    report_on(order, AC_FW_REPORT_FAILED);
    g_upgrade_flag.store(0);
    return AC_RET_ERROR;
}

/* ---- Configuration backup ---- */

int handle_system_cfg_back_req(const struct ac_msg_pkt *pkt)
{
    if (!pkt)
        return AC_RET_ERROR;
    const config_image_file img = image_file_of(pkt->data, acmsg_data_len(pkt));
    if (img.size == 0)
        return AC_RET_ERROR;
    if (img.size > AC_FETCH_BACKUP_MAX) {
        /* Neither fetched nor read into memory, and as after any fetch of
         * the wrong size no backup is kept: an old one of that size is over
         * the ceiling as well, so it is not restored in its place. */
        say_refused("a configuration backup", "its announced size is above the 1 MiB ceiling");
        remove_file(AC_CFG_BACKUP_FILE);
        return AC_RET_ERROR;
    }
    if (!name_ok(img))
        return AC_RET_ERROR;
    /* The tries share one deadline: a master that trickles costs the link
     * that long at most, not five times as long. */
    ac_fetch_bounds b = ac_fetch_bounds_of(AC_FETCH_BACKUP_READ_SECS, AC_FETCH_BACKUP_SECS, img.size);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(b.deadline_ms);
    for (int i = 0; i < kBackupTries; ++i) {
        b.deadline_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (b.deadline_ms <= 0)
            break;
        ac_fetch_from_master(img.filename, AC_CFG_BACKUP_FILE, b);
        if (file_size(AC_CFG_BACKUP_FILE) >= 0)
            break;
    }
    const long long size = file_size(AC_CFG_BACKUP_FILE);
    if (size < 0 || static_cast<unsigned long long>(size) != img.size) {
        AC_ERR("configuration backup: %lld bytes where %u were announced\n", size, img.size);
        /* "/var" is RAM: a backup that is not restored is not kept. */
        remove_file(AC_CFG_BACKUP_FILE);
        return AC_RET_ERROR;
    }
    FILE *fp = fopen(ac_path(AC_CFG_BACKUP_FILE).c_str(), "rb");
    if (!fp) {
        AC_ERR("open %s failed: %s\n", AC_CFG_BACKUP_FILE, strerror(errno));
        return AC_RET_ERROR;
    }
    char *data = static_cast<char *>(malloc(img.size));
    if (!data) {
        AC_ERR("no memory for a %u-byte backup\n", img.size);
        fclose(fp);
        return AC_RET_OK;
    }
    send_reboot_resp_to_remote_ac();
    const size_t got = fread(data, 1, img.size, fp);
    fclose(fp);
    const int restored = mxu_upfile_handle(SYS_CFG_UPGRADE, data, static_cast<int>(got));
    if (restored != 0)
        AC_ERR("restoring the configuration backup failed (%d)\n", restored);
    free(data);
    mxu_systool_handle(MXU_REBOOT);
    return AC_RET_OK;
}

int handle_system_cfg_download(uint8_t *send_buf, uint32_t *len)
{
    if (!send_buf || !len)
        return AC_RET_ERROR;
    *len = 0;
    char path[64] = {0};
    mxu_downfile_handle(SYS_CFG_DOWNLOAD, path);
    path[sizeof path - 1] = '\0';
    ac_sleep(kBackupWaitSecs);
    const long long size = path[0] ? file_size(path) : -1;
    if (size <= 0)
        return AC_RET_ERROR;
    if (size > AC_LINK_SEND_MAX) {
        AC_ERR("configuration backup of %lld bytes does not fit an answer\n", size);
        return AC_RET_ERROR;
    }
    FILE *fp = fopen(ac_path(path).c_str(), "rb");
    if (!fp) {
        AC_ERR("open %s failed: %s\n", path, strerror(errno));
        return AC_RET_ERROR;
    }
    const size_t got = fread(send_buf, 1, static_cast<size_t>(size), fp);
    fclose(fp);
    if (got != static_cast<size_t>(size)) {
        AC_ERR("read of %s fell short: %zu of %lld bytes\n", path, got, size);
        return AC_RET_ERROR;
    }
    *len = static_cast<uint32_t>(size);
    return AC_RET_OK;
}
