// Database writer benchmark: how long the writer thread (thread_write_flash)
// takes to drain the full writes of N APs and then a burst of one channel
// change per AP into a scratch-root database, next to what SQLite itself
// needs for the same rows in one transaction on the same file system, in
// copies of the tables that carry the same indexes as the real ones.
//
//   build/bin/ac_bench_writer [-n APS]      (default 512)
//
// Prints figures only; not a test.
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ac_mib.h"
#include "ac_mib_update.h"
#include "ac_sql.h"
#include "config_ap_type.h"
#include "main.h"
#include "scratch_root.h"

namespace {

using Clock = std::chrono::steady_clock;

double secs(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

void mac_of(int i, uint8_t *m)
{
    const uint8_t b[6] = {0x00, 0x1a, 0x2b, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                          static_cast<uint8_t>(i)};
    memcpy(m, b, 6);
}

// One AP of a two-radio model with eight SSIDs, as a report would build it.
void add_ap(int i)
{
    APCONFIG *n = apconfig_alloc();
    if (!n)
        exit(1);
    mac_of(i, n->ethaddr);
    n->ap_type = 4;
    n->status = AP_LINK_UP;
    n->AP_config_version[0] = '0';
    n->AP_config_version[1] = '1';
    snprintf(reinterpret_cast<char *>(n->product_name), sizeof n->product_name, "AP-8S2R");
    CONFIG_BASIC &b = n->info_basic;
    b.led_status = 1;
    const uint8_t ip[4] = {10, 77, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    memcpy(b.ip.ip, ip, 4);
    int len = snprintf(reinterpret_cast<char *>(b.apname.ap_name), sizeof b.apname.ap_name, "ap-%d", i);
    b.apname.ap_name_length = static_cast<uint8_t>(len);
    len = snprintf(reinterpret_cast<char *>(b.version.version), sizeof b.version.version, "V1.0.%d", i % 10);
    b.version.version_length = static_cast<uint8_t>(len);
    for (int band = 0; band < 2; band++) {
        struct config_wl_rf_list *r = rfconfig_alloc();
        memset(&r->wl_rf, 0, sizeof r->wl_rf);
        r->wl_rf.RF_basic_setting = static_cast<uint8_t>(band | RF_ON_BIT);
        r->wl_rf.channel = band ? 36 : 6;
        r->wl_rf.TXpower = 20;
        list_add_tail(&r->list, &n->list_rf);
    }
    for (int id : {0, 1, 2, 3, 8, 9, 10, 11}) {
        struct config_wl_basic_list *w = wlconfig_alloc();
        memset(&w->wl_basic, 0, sizeof w->wl_basic);
        w->wl_basic.ssid_id = static_cast<uint8_t>(id);
        w->wl_basic.wl_basic_set = static_cast<uint8_t>(WL_BASIC_EN_BIT | (id >= 8));
        w->wl_basic.client_number = 32;
        len = snprintf(reinterpret_cast<char *>(w->wl_basic.ssid.ssid), 32, "net-%d-%d", i, id);
        w->wl_basic.ssid.ssid_length = static_cast<uint8_t>(len);
        list_add_tail(&w->list, &n->list_wl);
    }
    ac_lock_guard hold(g_apconfig_mutex);
    apconfig_hnode_add(n);
}

// The queue is empty and every taken entry has been written and returned.
bool drained()
{
    ac_lock_guard hold(g_sql_flash_mutex);
    return list_empty(&g_sql_flash_queue) && sql_flash_pool()->usedHead == nullptr;
}

double wait_drained(Clock::time_point t0)
{
    while (!drained())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return secs(t0, Clock::now());
}

void must(int rc, sqlite3 *h, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(h));
        exit(1);
    }
}

// First column of every row of a select.
std::vector<std::string> column(sqlite3 *h, const std::string &sql)
{
    std::vector<std::string> out;
    sqlite3_stmt *st;
    must(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), h, "select");
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char *t = sqlite3_column_text(st, 0);
        out.emplace_back(t ? reinterpret_cast<const char *>(t) : "");
    }
    sqlite3_finalize(st);
    return out;
}

// Makes `copy` an empty table with the columns of `table` and the same
// indexes (same columns, same uniqueness), so that its statements find rows
// as the writer's do: "create table ... as select" copies no index.
void make_copy(sqlite3 *h, const char *table, const char *copy)
{
    std::string sql = std::string("drop table if exists ") + copy + "; create table " + copy + " as select * from " +
                      table + " where 0;";
    must(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), h, "create copy");
    const std::string t = table;
    for (const std::string &ix : column(h, "select name from pragma_index_list('" + t + "') where origin='c'")) {
        std::string cols;
        for (const std::string &c : column(h, "select name from pragma_index_info('" + ix + "') order by seqno")) {
            if (c.empty()) {
                fprintf(stderr, "index %s of %s is on an expression: not copied\n", ix.c_str(), table);
                exit(1);
            }
            cols += (cols.empty() ? "\"" : ",\"") + c + "\"";
        }
        const bool unique = column(h, "select \"unique\" from pragma_index_list('" + t + "') where name='" + ix + "'")
                                .at(0) == "1";
        sql = std::string("create ") + (unique ? "unique " : "") + "index \"" + copy + "_" + ix + "\" on " + copy +
              "(" + cols + ")";
        must(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), h, "index the copy");
    }
}

// Copies every row of `table` into `copy` (made by make_copy, with the
// table's indexes) with one prepared insert in one transaction; the seconds
// that took.
double copy_in_one_transaction(sqlite3 *h, const char *table, const char *copy)
{
    make_copy(h, table, copy);
    std::vector<std::vector<std::string>> rows;
    int ncol = 0;
    {
        sqlite3_stmt *st;
        must(sqlite3_prepare_v2(h, (std::string("select * from ") + table).c_str(), -1, &st, nullptr), h, "select");
        ncol = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> r;
            for (int c = 0; c < ncol; c++) {
                const unsigned char *t = sqlite3_column_text(st, c);
                r.emplace_back(t ? reinterpret_cast<const char *>(t) : "");
            }
            rows.push_back(std::move(r));
        }
        sqlite3_finalize(st);
    }
    std::string ins = std::string("insert into ") + copy + " values(";
    for (int c = 0; c < ncol; c++)
        ins += c ? ",?" : "?";
    ins += ")";
    auto t0 = Clock::now();
    must(sqlite3_exec(h, "begin", nullptr, nullptr, nullptr), h, "begin");
    sqlite3_stmt *st;
    must(sqlite3_prepare_v2(h, ins.c_str(), -1, &st, nullptr), h, "insert");
    for (const auto &r : rows) {
        for (int c = 0; c < ncol; c++)
            sqlite3_bind_text(st, c + 1, r[c].c_str(), -1, SQLITE_STATIC);
        must(sqlite3_step(st), h, "insert row");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    must(sqlite3_exec(h, "commit", nullptr, nullptr, nullptr), h, "commit");
    return secs(t0, Clock::now());
}

// The burst's statements (one channel update per AP) in one transaction.
double channel_updates_in_one_transaction(sqlite3 *h, const char *copy, int aps)
{
    std::string sql = std::string("update ") + copy + " set expand_channel=?1,channel=?2 where apmac=?3 and radio=0";
    auto t0 = Clock::now();
    must(sqlite3_exec(h, "begin", nullptr, nullptr, nullptr), h, "begin");
    sqlite3_stmt *st;
    must(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), h, "update");
    for (int i = 0; i < aps; i++) {
        uint8_t m[6];
        mac_of(i, m);
        char text[18];
        snprintf(text, sizeof text, MAC_FMT, MAC_ARG(m));
        sqlite3_bind_int(st, 1, 0);
        sqlite3_bind_int(st, 2, 11);
        sqlite3_bind_text(st, 3, text, -1, SQLITE_TRANSIENT);
        must(sqlite3_step(st), h, "update row");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    must(sqlite3_exec(h, "commit", nullptr, nullptr, nullptr), h, "commit");
    return secs(t0, Clock::now());
}

void line(const char *what, int count, const char *unit, double writer, double one_tx)
{
    printf("%-34s %6d %-10s writer %9.3f s (%7.3f ms each)   sqlite one transaction %8.3f s   ratio %7.1fx\n",
           what, count, unit, writer, 1000.0 * writer / count, one_tx, one_tx > 0 ? writer / one_tx : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    int aps = 512;
    for (int c; (c = getopt(argc, argv, "n:")) != -1;) {
        if (c == 'n')
            aps = atoi(optarg);
        else {
            fprintf(stderr, "usage: %s [-n APS]\n", argv[0]);
            return 2;
        }
    }
    if (aps < 1 || aps > 60000) {
        fprintf(stderr, "-n: 1..60000\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);

    actest::ScratchRoot scratch;
    const std::string root = scratch.dir();
    setenv("AC_ROOT", root.c_str(), 1);

    apmgrd_install_ops();
    apconfig_htable_init();
    if (sqlite_init() != AC_RET_OK || sqlite_create_table() != AC_RET_OK) {
        fprintf(stderr, "cannot create the database under %s\n", root.c_str());
        return 1;
    }
    for (int i = 0; i < aps; i++)
        add_ap(i);

    pthread_t writer;
    if (pthread_create(&writer, nullptr, thread_write_flash, nullptr) != 0) {
        perror("pthread_create");
        return 1;
    }
    pthread_detach(writer);

    // Full writes: one ap_basic row and eight ap_ssid rows per AP.
    auto t0 = Clock::now();
    for (int i = 0; i < aps; i++) {
        uint8_t m[6];
        mac_of(i, m);
        sql_flash_queue_in(CONFIG_SQL_ADD_AP, 0, m);
    }
    const double full = wait_drained(t0);

    // A burst of small changes: the 2.4 GHz channel of every AP. The change
    // prints a line per AP; kept out of the figures.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0)
        dup2(null_fd, STDOUT_FILENO);
    t0 = Clock::now();
    for (int i = 0; i < aps; i++) {
        uint8_t m[6];
        mac_of(i, m);
        const CONFIG_CHANNEL ch = {0, 0, 11};
        apconfig_mib_update(SET_AP_CHANNEL, m, &ch, sizeof ch);
    }
    const double burst = wait_drained(t0);
    fflush(stdout);
    if (saved >= 0)
        dup2(saved, STDOUT_FILENO);
    if (null_fd >= 0)
        close(null_fd);

    // SQLite alone on the same file: the same rows in one transaction.
    sqlite3 *h = nullptr;
    const std::string file = root + AC_SQL_AP_DB_PATH;
    if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        fprintf(stderr, "cannot open %s\n", file.c_str());
        return 1;
    }
    sqlite3_busy_timeout(h, 5000);
    const double ref_basic = copy_in_one_transaction(h, "ap_basic", "ref_basic");
    const double ref_ssid = copy_in_one_transaction(h, "ap_ssid", "ref_ssid");
    const double ref_burst = channel_updates_in_one_transaction(h, "ref_ssid", aps);

    printf("ac_bench_writer: %d APs (2 radios, 8 SSIDs each), database under %s\n", aps, root.c_str());
    printf("reference tables and their indexes (as the real ones'):");
    for (const char *t : {"ref_basic", "ref_ssid"})
        for (const std::string &ix : column(h, std::string("select name from pragma_index_list('") + t + "')"))
            printf(" %s", ix.c_str());
    printf("\n");
    line("full writes (1 + 8 rows per AP)", aps, "APs", full, ref_basic + ref_ssid);
    line("channel change burst (1 per AP)", aps, "changes", burst, ref_burst);
    sqlite3_close(h);
    return 0;
}
