/*
 * The engine's start (ac_main) and the housekeeping thread.
 */
#include "acwtp_main.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ac_sql_client.h"
#include "ac_joined_list.h"
#include "ac_mib.h"
#include "acwtp.h"
#include "acwtp_msg.h"
#include "acwtp_process.h"
#include "acwtp_send.h"
#include "acwtp_timer.h"
#include "acwtp_upgrade.h"
#include "cfm.h"
#include "libcommon.h"
#include "mail_alarm.h"
#include "main.h"
#include "mxu_ap_portal.h"
#ifdef AC_CLOUD_EDITION
#include "cloud_manage.h"
#else
#include "thread_discovery_handle.h"
#include "thread_manage_handle.h"
#endif

namespace {

// Brings the engine up in a fixed order and then runs its two endless loops. ac_main reads the LAN
// address, mask and MAC into globals before it starts a thread, because the threads read them
// without a lock; it then starts the threads and becomes the protocol sender, woken through
// sem_protocol. echo_timer_check is the housekeeping loop: callouts armed with acwtp_echo_timeout
// run from its tick, so they are no more precise than that tick. The cloud edition uses another
// socket and other notice calls and has no AC link.
constexpr unsigned kTickSecs = 10;
constexpr int kTrimTicks = 2000;   /* trim when the counter reaches a multiple */
constexpr uint16_t kVendor = 6024;
constexpr int kWebUserNotice = 35;    /* VARNO_APPortalWebUserMacDelReq */
constexpr int kAccessCodeNotice = 41; /* VARNO_APPortalAccessCodeMacDelReq */

/* Dotted text of an interface query into 4 bytes. */
int dotted_to_bytes(const char *txt, uint8_t *out)
{
    // inet_pton takes only a complete dotted address and stores it in network byte order; on
    // failure out keeps its old content.
    struct in_addr a;
    if (inet_pton(AF_INET, txt, &a) != 1)
        return -1;
    memcpy(out, &a.s_addr, 4);
    return 0;
}

} // namespace

int get_local_ip(uint8_t *ip)
{
    char txt[LIBCOMMON_IP_TEXT_LEN] = {0};
    if (getIfIp(getLanIfName(), txt) != 0)
        return -1;
    return dotted_to_bytes(txt, ip);
}

int get_local_mask(uint8_t *mask)
{
    char txt[LIBCOMMON_IP_TEXT_LEN] = {0};
    if (getIfNetmask(getLanIfName(), txt) != 0)
        return -1;
    return dotted_to_bytes(txt, mask);
}

int get_local_mac(struct mac_addr *mac)
{
    unsigned char hw[LIBCOMMON_MAC_LEN];
    if (getIfNetMac(getLanIfName(), hw) != 0) {
        perror("mac ioctl error\n");
        return -1;
    }
    memcpy(mac, hw, sizeof hw);
    memcpy(_g_ac_mac, hw, sizeof hw);
    return 0;
}

int create_echo_thread(void)
{
    pthread_t tid;
    // pthread_create returns 0 on success; this turns it into 1 so that ac_main can test the
    // result with "!". The thread id is dropped, so nobody joins the thread.
    return pthread_create(&tid, nullptr, echo_timer_check, nullptr) == 0 ? 1 : 0;
}

void *echo_timer_check(void *)
{
    acwtp_thread_register(PTHREAD_AC_CHECK, "echo_timer_check pid:%d pthread_id:%d\n");
    int ticks = 1;
    for (;;) {
        ac_sleep(kTickSecs);
        // Callouts go before the sweep: echo_timeout raises a slot's timeout_num here, and the
        // sweep below can act on the new count in the same tick.
        echo_calltimeout();
        msged_calltimeout();
        check_joined_list_status();
        mail_send_check();
        if (flag_check_upgrade)
            delete_upgrade_file_not_using();
        // ticks starts at 1, so a trim comes after 1999 passes, about 5.5 hours at 10 seconds
        // each. Going back to 1 keeps that distance and stops the counter from growing.
        if (++ticks % kTrimTicks == 0) {
            ticks = 1;
            malloc_trim(0);
        }
        sqlite_client_flush_due(AC_CLIENT_DUE_TICK_WAIT_MS); /* batches a locked file held back */
        clear_month_client_data();
        apconfig_check_unonline_num();
#ifdef AC_CLOUD_EDITION
        /* The cloud family notifies each AP by one packet on the cloud socket. */
        const int notice_sock = gacwtp.load();
#else
        const int notice_sock = g_brc_eth_sock;
#endif
        // With a negative descriptor there is no socket to send on: both notices are skipped and
        // tried again on the next tick.
        if (notice_sock >= 0) {
            MXU_USER_WEB_TIMEOUT blk;
            memset(&blk, 0, sizeof blk);
            blk.sock = notice_sock;
            blk.ac_vendor = kVendor;
            memcpy(blk.ac_ip, g_ac_ip, sizeof blk.ac_ip);
            memcpy(blk.ac_mac, _g_ac_mac, sizeof blk.ac_mac);
            blk.msg_type = kWebUserNotice;
#ifdef AC_CLOUD_EDITION
            mxu_cloud_web_user_timeout(&blk);
#else
            mxu_web_user_timeout(&blk);
#endif
            blk.msg_type = kAccessCodeNotice;
#ifdef AC_CLOUD_EDITION
            mxu_cloud_access_code_user_timeout(&blk);
#else
            mxu_access_code_user_timeout(&blk);
#endif
        }
    }
    return nullptr;
}

int ac_main(int, char **)
{
    if (get_local_ip(g_ac_ip) == -1) {
        AC_ERR("get local ac ip is error.\n");
        return -1;
    }
    if (get_local_mask(g_ac_mask) == -1) {
        AC_ERR("get local ac mask is error.\n");
        return -1;
    }
    if (get_local_mac(&g_ac_mac) == -1) {
        AC_ERR("get mac address failure!\n");
        return -1;
    }
    init_portIsolation();
    if (!create_discovery_thread()) {
        AC_ERR("create discovery thread is fail and exit.\n");
        return -1;
    }
    if (!create_manage_thread()) {
        AC_ERR("create manage thread is fail and exit.\n");
        return -1;
    }
#ifdef AC_CLOUD_EDITION
    if (!creat_ap_upgrade_thread()) {
        AC_ERR("create upgrade thread is fail and exit.\n");
        return -1;
    }
#endif
    if (!create_echo_thread()) {
        AC_ERR("create echo thread is fail and exit.\n");
        return -1;
    }
#ifdef AC_CLOUD_EDITION
    /* No AC link and no layer-2 scan: the APs come to the controller. */
    mxu_ap_portal_ac_nat_rule(g_ac_ip);
#else
    pthread_t link;
    // pthread_create returns its error instead of setting errno, hence strerror(rc). This failure
    // ends ac_main before the NAT rule, the scan and the sender loop.
    if (int rc = pthread_create(&link, nullptr, thread_local_ac_handle, nullptr); rc != 0) {
        AC_ERR("create local ac thread is fail: %s\n", strerror(rc));
        return 0;
    }
    mxu_ap_portal_ac_nat_rule(g_ac_ip);
    // Armed, not called: the scan runs on the housekeeping thread, at its first tick after the 10
    // seconds are over.
    acwtp_echo_timeout(set_scan_broadcast, nullptr, 10, 0);
#endif
    for (;;) {
        sem_protocol.acquire();
        acprotocol_signal_handle();
    }
    return 0;
}
