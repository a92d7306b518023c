/*
 * Stand-ins for services of modules that the change dispatcher, the database
 * writer and the start-up load call before those modules exist. Weak: the
 * real definitions replace them at link time. Delete an entry once its
 * module defines it, so that a differing signature shows up as a link error.
 */
#include <pthread.h>
#include <unistd.h>

#include "ac_change_deps.h"
#include "ac_sql_ap.h"
#include "acwtp_main.h"

/* Engine state: the thread table. */
__attribute__((weak)) ACWTP_THREAD_MEMPOOL g_ac_pthread[PTHREAD_AC_MAX];

__attribute__((weak)) void acwtp_thread_register(enum ac_pthread slot, const char *)
{
    g_ac_pthread[slot].pid = getpid();
    g_ac_pthread[slot].tid = pthread_self();
    g_ac_pthread[slot].mempool = nullptr;
}

/* Protocol sender. */
__attribute__((weak)) uint16_t get_configap_msgtype(uint16_t)
{
    return 0;
}

/* Firmware upgrade queue. */
__attribute__((weak)) int list_del_upgrade_mac(const uint8_t *, uint16_t)
{
    return 0;
}

/* Portal lists of the start-up load. */
__attribute__((weak)) int load_ap_portal_ad_config(void)
{
    return 0;
}
