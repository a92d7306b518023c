/*
 * apmgrd: process entry, start-up helpers, signal handlers and the
 * control-socket thread.
 *
 * `main` is compiled only into the daemon (AC_APMGRD_MAIN); the library's
 * copy of this file holds the helpers, so unit tests can link them.
 */
#include "main.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "ac_clients_info.h"
#include "ac_joined_list.h"
#include "ac_log_sql.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "ac_sql.h"
#include "ac_sql_ap.h"
#include "acwtp.h"
#include "acwtp_main.h"
#include "acwtp_portal.h"
#include "ac_sql_client.h"
#include "cgi_dispatch.h"
#include "cgi_socket_handle.h"
#include "libcommon.h"
#include "mxu_ap_portal.h"
#include "mxu_ap_pt_sock.h"
#include "ac_sql_portal.h"
#include "acwtp_portal_push.h"
#ifdef AC_CLOUD_EDITION
#include "cloud_manage.h"
#else
#include "acwtp_send.h"
#include "acwtp_upgrade.h"
#include "pc_alarm.h"
#include "thread_discovery_handle.h"
#include "thread_manage_handle.h"
#endif

pthread_t acmsg_protocol_id;

// The daemon's own copies of the globals libmxu takes from the program that
// loads it (apmgrd exports its symbols, so the library uses these).
extern "C" {
__attribute__((visibility("default"))) MXU_PORTAL_INFO *portal_info = nullptr;
__attribute__((visibility("default"))) int fw_type = 0;
}

namespace {

constexpr const char *kLangFile = "/var/sys_lang";
constexpr const char *kCorePattern = "/tmp/core-%e-%p-%t-%s";
constexpr int kCtlRcvBuf = 700000;

void print_core_limit(const char *func, int line)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_CORE, &rl) == 0)
        printf("%s %d: rlim_cur = %d, rlim_max = %d\n", func, line, static_cast<int>(rl.rlim_cur),
               static_cast<int>(rl.rlim_max));
}

} // namespace

int get_ac_language_file(char *lang)
{
    char path[512];
    if (!lang || ac_path(path, sizeof path, kLangFile) != 0)
        return -1;
    FILE *fp = fopen(path, "r");
    if (!fp)
        return -1;
    char line[AC_SYS_LANG_LEN] = {0};
    if (!fgets(line, sizeof line, fp))
        line[0] = '\0';
    fclose(fp);
    if (line[0] != '\0')
        memcpy(lang, line, sizeof line);
    else
        snprintf(lang, AC_SYS_LANG_LEN, "cn");
    return 0;
}

void init_core_dump(void)
{
    print_core_limit(__func__, __LINE__);
    struct rlimit rl;
    rl.rlim_cur = RLIM_INFINITY;
    rl.rlim_max = RLIM_INFINITY;
    if (setrlimit(RLIMIT_CORE, &rl) != 0) {
        perror("setrlimit");
    } else {
        printf("%s %d: open core dump success\n", __func__, __LINE__);
        doSystemCmd("echo %s > /proc/sys/kernel/core_pattern", kCorePattern);
    }
    print_core_limit(__func__, __LINE__);
}

namespace {

/* The orderly stop's drain: a handler may have answered before it queued
 * its change, so the request being handled finishes first. */
void drain_for_exit(void)
{
    if (!acmsg_quiesce(AC_STOP_DRAIN_MS))
        AC_ERR("a control request still running after %d ms\n", AC_STOP_DRAIN_MS);
    if (!sql_flash_drain_for_exit(AC_STOP_DRAIN_MS))
        AC_ERR("database writes still queued after %d ms\n", AC_STOP_DRAIN_MS);
    if (sqlite_client_flush_due(0) != AC_RET_OK)
        AC_ERR("client history batches still due: %zu client records lost\n", sqlite_client_due_records());
}

} // namespace

int apmgrd_start_orderly_stop(void)
{
    return start_orderly_stop(drain_for_exit);
}

void setup_signals(void)
{
    static const int term[] = {SIGUSR1, SIGUSR2, SIGTERM, 0};
    static const int bad[] = {SIGHUP, SIGCHLD, SIGABRT, SIGALRM, SIGQUIT, SIGIO, SIGPROF,
                              SIGSYS, SIGTRAP, SIGVTALRM, SIGXCPU, SIGXFSZ, 0};
    static const int fault[] = {SIGFPE, SIGILL, SIGBUS, 0};
    acwtp_install_signals(term, bad, fault);
}

void apmgrd_install_ops(void)
{
    static const struct ac_mib_ops mib_ops = {sql_flash_queue_in, ac_client_info_down};
#ifdef AC_CLOUD_EDITION
    /* No tags, no ARP bindings and no upgrade time limit in the joined-AP
     * table of the cloud edition; its management channel, discovery and
     * upgrade are its own and have no ops. */
    static const struct acwtp_joined_ops joined_ops = {nullptr, nullptr, echo_timeout, nullptr};
    ac_mib_set_ops(&mib_ops);
    acwtp_joined_set_ops(&joined_ops);
#else
    static const struct acwtp_joined_ops joined_ops = {release_tag, arp_unbind, echo_timeout,
                                                       upgrade_timeout};
    static const struct acwtp_manage_ops manage_ops = {
        manage_portal_auth_check, manage_ap_pmk_r0_req, manage_ap_neighbor_req, put_ad_config_to_ap,
        put_ad_enable_to_ap,      send_upgrade_ack_resp, manage_upgrade_response,
        manage_upgrade_package_handle, upgrade_timeout};
    static const struct ac_change_ops change_ops = {list_del_upgrade_mac};
    static const struct acwtp_discovery_ops discovery_ops = {list_del_upgrade_mac, upgrade_timeout};
    static const struct acwtp_sender_ops sender_ops = {send_upgrade_req, list_add_msged_queue_for_upgrade,
                                                       manage_apclient_update_data, ac_client_info_down,
                                                       manage_proto_alarm_req};
    ac_mib_set_ops(&mib_ops);
    acwtp_joined_set_ops(&joined_ops);
    acwtp_manage_set_ops(&manage_ops);
    ac_change_set_ops(&change_ops);
    acwtp_discovery_set_ops(&discovery_ops);
    acwtp_sender_set_ops(&sender_ops);
#endif
}

void *acmsg_cgi_thread(void *)
{
    int fd = acmsg_initserver();
    if (fd <= 0) {
        AC_ERR("Init Server Socket failed.\n");
        return nullptr;
    }
    int len = 0;
    socklen_t optlen = sizeof len;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &len, &optlen) == 0)
        printf("-------len=%d\n", len);
    int want = kCtlRcvBuf;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want) == 0)
        printf("set ok\n");

    acwtp_thread_register(PTHREAD_AC_MSG, "acmsg_cgi_thread pid:%d pthread_id:%d\n");
    acmsg_serve(fd, acmsg_handle_socket, nullptr);
    return nullptr;
}

#ifdef AC_APMGRD_MAIN
int main(void)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);

    /* 1. The engine's mutexes and semaphores are initialised statically;
     * the calls of lower modules into higher ones are set before any runs. */
    apmgrd_install_ops();
    /* 2. Tables. */
    apconfig_htable_init();
    acwtp_joined_htable_init();
    /* 3-5. Start log, core dumps, the previous run's cores. */
    qx_ac_local_log_clear();
    init_core_dump();
#ifndef AC_CLOUD_EDITION
    doSystemCmd("mkdir /tmp/dump_dir");
    doSystemCmd("rm /tmp/dump_dir/* -rf");
    doSystemCmd("mv /tmp/core-apmgrd* /tmp/dump_dir");
#endif
    /* 6-7. Signals, allocator. */
    setup_signals();
    mallopt(M_TRIM_THRESHOLD, 0);
    mallopt(M_MMAP_THRESHOLD, 2048);

    /* 8. Network. */
    char net[LIBCOMMON_NETWORK_TEXT_LEN] = {0};
    while (check_network(net) < 1)
        ac_sleep(1);
    printf("[acwtp]%s check network %s success\n", ac_src_name(__FILE__), net);

    /* 9-10. Language and databases. */
    {
        ac_sys_lang_text lang = ac_sys_lang_get();
        if (get_ac_language_file(lang.text) == 0)
            ac_sys_lang_set(lang.text, sizeof lang.text);
    }
    if (sqlite_init() != AC_RET_OK)
        AC_ERR("sqlite init error\n");
    if (sqlite_create_table() != AC_RET_OK)
        AC_ERR("table create error\n");
    if (sqlite_logs_init() != 0)
        AC_ERR("sqlite log init error\n");
    if (load_apconfig_from_flash() != AC_RET_OK)
        AC_ERR("load config err.################################\n\n");
    sqlite_check_unonline_client();

    /* 11-13. Control socket and database writer. */
    keep_loop = 1;
    if (pthread_create(&acmsg_protocol_id, nullptr, acmsg_cgi_thread, nullptr) != 0) {
        AC_ERR("Create acmsg pthread error.\n");
        exit(1);
    }
    pthread_t writer;
    if (int rc = pthread_create(&writer, nullptr, thread_write_flash, nullptr); rc != 0) {
        AC_ERR("Create write flash pthread error: %s\n", strerror(rc));
        exit(1);
    }
    /* From here on a stop signal drains the write queue before the end. */
    apmgrd_start_orderly_stop();

    /* 14. Default portal ads and the published ad files. */
    init_default_portal_ad_config("cn", "portal_ad_config_cn_back");
    init_default_portal_ad_config("en", "portal_ad_config_en_back");
    init_default_portal_ad_config(ac_sys_lang_get().text, "portal_ad_config");
    init_portal_ad_global_config();
    mxu_move_ad_image_and_html_to_webroot();

    /* 15-16. The engine; if it cannot start, the threads above go on. */
    ac_main(0, nullptr);
    while (keep_loop)
        ac_sleep(3);
    sqlite_exit();
    return 0;
}
#endif
