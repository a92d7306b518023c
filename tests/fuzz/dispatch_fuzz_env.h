// Shared set-up of the fuzz targets that run apmgrd's request handlers (the
// control-socket dispatcher, the AC link's relayed requests): a scratch root
// with the databases created and two known APs, and one socketpair whose far
// end a thread drains for the whole run, so a large reply never blocks a
// handler.
//
// Kept fast enough for millions of runs: the databases skip fsync, keep
// their journal in memory and hold their locks (durability is not what is
// tested here).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "ac_sql.h"
#include "acwtp_msg.h"
#include "scratch_root.h"

namespace dispatch_fuzz {

inline const uint8_t kMacs[2][6] = {{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5f}};

inline actest::ScratchRoot *g_root = nullptr;
inline int g_sock[2] = {-1, -1}; // [0] the handlers write replies, [1] drained

// The scratch root goes when the run ends (the replay runs under ctest).
inline void remove_root()
{
    sqlite_exit();
    delete g_root;
    g_root = nullptr;
}

// Durability settings of a connection opened by sqlite_init; the statements
// the handlers run are untouched.
inline void fast_connection(ac_sql_conn &conn)
{
    static sqlite3 *seen[2];
    sqlite3 *&last = seen[&conn == &db ? 0 : 1];
    ac_sql_hold hold(conn);
    if (!hold.handle() || hold.handle() == last)
        return;
    last = hold.handle();
    sqlite3_exec(hold.handle(),
                 "pragma synchronous=off; pragma journal_mode=memory; pragma locking_mode=exclusive",
                 nullptr, nullptr, nullptr);
}

inline void setup_once()
{
    try {
        g_root = new actest::ScratchRoot;   // has the database directories
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::abort();
    }
    std::atexit(remove_root);
    ::setenv("AC_ROOT", g_root->dir().c_str(), 1);
    apconfig_htable_init();
    acwtp_joined_htable_init();
    if (sqlite_init() != AC_RET_OK)
        std::abort();
    fast_connection(db);
    fast_connection(policy_db);
    sqlite_create_table();
    char *err = nullptr;
    ac_sql_exec(policy_db,
                "insert into wl_basic_policy(name,ssid,ssid_length) values('p''1','s''1',4)",
                nullptr, nullptr, &err);
    sqlite3_free(err);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_sock) != 0)
        std::abort();
    // Drains the replies for the whole run, so a large one never blocks a
    // handler.
    std::thread([fd = g_sock[1]] {
        uint8_t buf[65536];
        while (::read(fd, buf, sizeof buf) > 0 || errno == EINTR) {
        }
    }).detach();
}

// The known APs, each with both radios and two SSIDs, added again when a
// request removed them.
inline void ensure_aps()
{
    ac_lock_guard hold(g_apconfig_mutex);
    for (const auto &mac : kMacs) {
        if (apconfig_hnode_find(mac, apconfig_hash_func(mac)))
            continue;
        APCONFIG *ap = apconfig_alloc();
        if (!ap)
            std::abort();
        std::memcpy(ap->ethaddr, mac, 6);
        for (uint8_t band = 0; band < 2; ++band) {
            struct config_wl_rf_list *rf = rfconfig_alloc();
            rf->wl_rf.RF_basic_setting = static_cast<uint8_t>(band | RF_ON_BIT);
            list_add(&rf->list, &ap->list_rf);
            struct config_wl_basic_list *wl = wlconfig_alloc();
            wl->wl_basic.ssid_id = static_cast<uint8_t>(band * 8);
            list_add(&wl->list, &ap->list_wl);
        }
        apconfig_hnode_add(ap);
    }
}


// Before each input: the connections reopened (a request may close them)
// and the known APs present.
inline void before_each()
{
    static std::once_flag once;
    std::call_once(once, setup_once);
    sqlite_init();
    fast_connection(db);
    fast_connection(policy_db);
    ensure_aps();
}

// After each input: the database writes carried out, the message lists
// emptied.
inline void after_each()
{
    sql_flash_queue_out();
    acwtp_msg_list_del_all();
    acwtp_msged_list_del_all();
}

} // namespace dispatch_fuzz
