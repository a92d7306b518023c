// Web-user list benchmark: how long the portal store takes to add, rename
// and delete N web users given in one request (one transaction each, a
// savepoint per record), next
// to what SQLite itself needs for the same N inserts in one transaction and
// with one commit per row, on the same file.
//
//   build/bin/ac_bench_web_users [-n USERS]      (default 1000)
//
// Prints figures only; not a test.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ac_sql.h"
#include "ac_sql_portal.h"
#include "config_ap_type.h"
#include "scratch_root.h"

namespace {

using Clock = std::chrono::steady_clock;

double secs(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The record is cleared first, so fields not set here are zero, and snprintf cuts an overlong name
// to its array while keeping the terminator. The caller says what kind of change the record is for
// through the two names: an empty last for an add, an empty name for a delete, both filled for a
// rename.
ac_web_user user(const std::string &last, const std::string &name)
{
    ac_web_user u;
    memset(&u, 0, sizeof u);
    snprintf(u.last_username, sizeof u.last_username, "%s", last.c_str());
    snprintf(u.username, sizeof u.username, "%s", name.c_str());
    snprintf(u.password, sizeof u.password, "pw-%s", name.c_str());
    snprintf(u.describle, sizeof u.describle, "bench");
    snprintf(u.time, sizeof u.time, "00:00");
    u.uselimit = 5;
    return u;
}

// SQLITE_DONE counts as success because sqlite3_step returns it for a finished insert, while exec
// and prepare return SQLITE_OK.
void must(int rc, sqlite3 *h, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(h));
        exit(1);
    }
}

// SQLite alone: N rows like the store's into a copy of portal_ad_web, in
// one transaction or with one commit per row.
double reference_inserts(sqlite3 *h, const char *table, int n, bool one_transaction)
{
    must(sqlite3_exec(h, (std::string("drop table if exists ") + table).c_str(), nullptr, nullptr, nullptr), h,
         "drop");
    // The where 0 takes the column names but no rows. Such a copy carries no indexes or
    // constraints, so the reference inserts pay nothing for keeping them up.
    must(sqlite3_exec(h, (std::string("create table ") + table + " as select * from portal_ad_web where 0").c_str(),
                      nullptr, nullptr, nullptr),
         h, "create");
    const std::string ins = std::string("insert into ") + table +
                            "(user_name,psward,describe,time,use_limit,state) values(?,?,?,?,?,0)";
    const auto t0 = Clock::now();
    // Without an explicit transaction SQLite commits each insert by itself, which is the
    // one-commit-per-row case.
    if (one_transaction)
        must(sqlite3_exec(h, "begin immediate", nullptr, nullptr, nullptr), h, "begin");
    for (int i = 0; i < n; i++) {
        sqlite3_stmt *st;
        // Preparing and finalizing inside the loop puts the cost of compiling the statement for
        // each row into the reference time.
        must(sqlite3_prepare_v2(h, ins.c_str(), -1, &st, nullptr), h, "prepare");
        const ac_web_user u = user("", "r" + std::to_string(i));
        sqlite3_bind_text(st, 1, u.username, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, u.password, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, u.describle, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, u.time, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 5, u.uselimit);
        must(sqlite3_step(st), h, "insert");
        sqlite3_finalize(st);
    }
    if (one_transaction)
        must(sqlite3_exec(h, "commit", nullptr, nullptr, nullptr), h, "commit");
    return secs(t0, Clock::now());
}

} // namespace

int main(int argc, char **argv)
{
    int n = 1000;
    for (int c; (c = getopt(argc, argv, "n:")) != -1;) {
        if (c == 'n')
            n = atoi(optarg);
        else {
            fprintf(stderr, "usage: %s [-n USERS]\n", argv[0]);
            return 2;
        }
    }
    // atoi gives 0 for text that is not a number, so the lower bound turns that away too.
    if (n < 1 || n > 30000) {
        fprintf(stderr, "-n: 1..30000\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);

    actest::ScratchRoot scratch;
    const std::string root = scratch.dir();
    // Set before sqlite_init so that the database is created under the scratch directory, where it
    // is opened again below.
    setenv("AC_ROOT", root.c_str(), 1);
    if (sqlite_init() != AC_RET_OK || sqlite_create_table() != AC_RET_OK) {
        fprintf(stderr, "cannot create the database under %s\n", root.c_str());
        return 1;
    }

    // The three lists follow the same users through the store: for i = 7, add creates u7, rename
    // turns u7 into v7, and del names v7. They must therefore run in this order.
    std::vector<ac_web_user> add, rename, del;
    for (int i = 0; i < n; i++) {
        const std::string k = std::to_string(i);
        add.push_back(user("", "u" + k));
        rename.push_back(user("u" + k, "v" + k));
        del.push_back(user("v" + k, ""));
    }
    double t[3];
    const std::vector<ac_web_user> *lists[3] = {&add, &rename, &del};
    const int codes[3] = {ADD_WEB_USER, MODIFY_WEB_USER, DEL_WEB_USER};
    for (int k = 0; k < 3; k++) {
        // Building the lists stays outside the timing; each figure covers one call carrying all n
        // records.
        const auto t0 = Clock::now();
        if (sqlite_portal_web_user_modify(codes[k], n, lists[k]->data()) != AC_RET_OK) {
            fprintf(stderr, "the store refused code %d\n", codes[k]);
            return 1;
        }
        t[k] = secs(t0, Clock::now());
    }
    sqlite_exit();

    sqlite3 *h = nullptr;
    const std::string file = root + AC_SQL_POLICY_DB_PATH;
    // Without SQLITE_OPEN_CREATE a missing file is an error here, not a new empty database.
    if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        fprintf(stderr, "cannot open %s\n", file.c_str());
        return 1;
    }
    // A lock held elsewhere is waited for up to 5 seconds before SQLITE_BUSY, which must() would
    // treat as fatal.
    sqlite3_busy_timeout(h, 5000);
    const double ref_one = reference_inserts(h, "ref_one", n, true);
    const double ref_each = reference_inserts(h, "ref_each", n, false);
    sqlite3_close(h);

    printf("%d web users in one request\n", n);
    const char *names[3] = {"add", "rename", "delete"};
    // Rename and delete are also divided by the insert time: 0.030 s against a reference of 0.010
    // s prints 3.0x.
    for (int k = 0; k < 3; k++)
        printf("  %-7s store %8.3f s   sqlite inserts in one transaction %8.3f s   ratio %6.1fx\n", names[k], t[k],
               ref_one, t[k] / ref_one);
    // This ratio runs the other way, reference over store: 2.0 s against an add of 0.5 s prints
    // 4.0x, so a higher figure favours the store.
    printf("  sqlite inserts with one commit per row %8.3f s: %6.1fx the store's add\n", ref_each, ref_each / t[0]);
    return 0;
}
