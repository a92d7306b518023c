/*
 * Exports of the client history for the AC link (see ac_sql_client.h): new
 * client rows and sessions as the master's records, with the live values of
 * online clients added after db's lock is released.
 */
#include "ac_sql_client.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ac_sql.h"

namespace {

// Rows come in ascending id order above the given id, so a caller can go on from the last id it
// received. The limit counts rows read, including those later left out for an unreadable MAC.
const char SQL_CLIENTS_ABOVE[] =
    "select status,cli_ip,cli_mac,client_type,auth_type,auth_info,apname,login_time,id from ap_client "
    "where id>? order by id limit 512";
// The three session selects share one column list because session_row reads the columns by
// position, 0 to 5; a change to one list must be made in all of them and there.
const char SQL_SESSIONS_ABOVE[] =
    "select id,login_time,logout_time,cli_mac,internet_time,flow from client_time where id>? order by id";
const char SQL_SESSIONS_OF[] =
    "select id,login_time,logout_time,cli_mac,internet_time,flow from client_time where cli_mac=? order by id";
const char SQL_SESSION_PAIR[] =
    "select id,login_time,logout_time,cli_mac,internet_time,flow from client_time where id=? and cli_mac=?";

// Copies at most `most` bytes and adds no terminator; a NULL column leaves the field as it was.
// Callers therefore clear the record first, and a text that fills its field ends without a NUL.
void text_col(sqlite3_stmt *st, int col, uint8_t *field, size_t most)
{
    const unsigned char *t = sqlite3_column_text(st, col);
    if (t)
        memcpy(field, t, strnlen(reinterpret_cast<const char *>(t), most));
}

// The 17 characters are six hex pairs and five colons; the zeroed 18th byte terminates the text
// for ethaddr_aton.
bool mac_col(sqlite3_stmt *st, int col, uint8_t *mac)
{
    char text[18] = {0};
    text_col(st, col, reinterpret_cast<uint8_t *>(text), 17);
    return ethaddr_aton(text, mac) != nullptr;
}

/* Runs a select with the binder and hands each row to `row` until it
 * returns false. Prints a failure. */
template <typename Bind, typename Row>
void select_rows(const char *sql, Bind bind, Row row)
{
    // Held until the function returns, so `row` runs under db's lock and should only copy columns
    // out. Callers look up live clients after this returns. A failure reaches the log but not the
    // caller, which keeps the rows already taken.
    ac_sql_hold hold(db);
    sqlite3 *h = hold.handle();
    sqlite3_stmt *st = nullptr;
    int rc = h ? sqlite3_prepare_v2(h, sql, -1, &st, nullptr) : SQLITE_MISUSE;
    if (rc == SQLITE_OK)
        rc = bind(st);
    while (rc == SQLITE_OK) {
        const int step = sqlite3_step(st);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        if (!row(st))
            break;
    }
    // The message is read before the statement is finalized, while it still belongs to the failed
    // call.
    if (rc != SQLITE_OK)
        AC_ERR("query table failue ,Error code:%d,Reason:%s\n", rc, h ? sqlite3_errmsg(h) : AC_SQL_CLOSED_MSG);
    sqlite3_finalize(st);
}

// Callers add the result to their count: a rejected row adds 0, so the next row reuses its slot,
// and the memset clears what was left there.
bool session_row(sqlite3_stmt *st, CONFIG_REMOTE_TIME_CLIENT *r)
{
    memset(r, 0, sizeof *r);
    r->id = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
    text_col(st, 1, r->login_time, 23);
    text_col(st, 2, r->logout_time, 23);
    if (!mac_col(st, 3, r->cli_mac))
        return false; /* a damaged row is left out */
    r->internet_time = static_cast<uint32_t>(sqlite3_column_int64(st, 4));
    r->flow = static_cast<float>(sqlite3_column_double(st, 5));
    return true;
}

/* Adds the live values of the open sessions' clients. */
void add_live(CONFIG_REMOTE_TIME_CLIENT *out, int n)
{
    for (int i = 0; i < n; ++i) {
        // Five bytes include the terminator, so just the exact text "NULL", the mark of an open
        // session, matches.
        if (memcmp(out[i].logout_time, "NULL", 5) != 0)
            continue;
        CONFIG_AC_CLIENT live;
        if (!ac_client_info_get(out[i].cli_mac, &live))
            continue;
        // The row holds the totals from before the session was last reopened, and the live record
        // holds what came since. A stored flow of 12.5 and a live 3.0 are exported as 15.5, the
        // same sum write_offline stores at the close.
        out[i].flow += live.client_info.flow;
        out[i].internet_time += live.client_info.internet_time;
    }
}

} // namespace

int sqlite_query_client_list_num(uint32_t id, const char *table, int *num)
{
    if (!table || !num)
        return AC_RET_ERROR;
    const char *sql = nullptr;
    // Only the two tables of the history: the name is never put into a
    // statement.
    if (strcmp(table, "ap_client") == 0)
        sql = "select count(*) from ap_client where id>?";
    else if (strcmp(table, "client_time") == 0)
        sql = "select count(*) from client_time where id>?";
    else
        return AC_RET_ERROR;
    select_rows(
        sql, [&](sqlite3_stmt *st) { return sqlite3_bind_int64(st, 1, id); },
        [&](sqlite3_stmt *st) {
            *num = sqlite3_column_int(st, 0);
            // A count gives a single row, so there is nothing more to step to.
            return false;
        });
    return AC_RET_OK;
}

int sqlite_query_client(uint32_t id, CONFIG_REMOTE_CLIENT *out, int room, int *num)
{
    if (!out || !num)
        return AC_RET_ERROR;
    int n = 0;
    select_rows(
        SQL_CLIENTS_ABOVE, [&](sqlite3_stmt *st) { return sqlite3_bind_int64(st, 1, id); },
        [&](sqlite3_stmt *st) {
            // Tested before the slot is touched, so a room of 0 writes nothing.
            if (n >= room || n >= AC_REMOTE_CLIENT_EXPORT_MAX)
                return false;
            CONFIG_REMOTE_CLIENT &r = out[n];
            memset(&r, 0, sizeof r);
            r.status = static_cast<uint8_t>(sqlite3_column_int(st, 0));
            const int32_t ip = sqlite3_column_int(st, 1);
            // The column holds the four address bytes as ip_int copied them into an integer;
            // copying them back keeps their order without any byte swap.
            memcpy(r.ip, &ip, 4);
            if (!mac_col(st, 2, r.mac))
                return true;
            r.client_type = static_cast<uint8_t>(sqlite3_column_int(st, 3));
            r.auth_type = static_cast<uint8_t>(sqlite3_column_int(st, 4));
            text_col(st, 5, r.auth_info, sizeof r.auth_info);
            text_col(st, 6, r.name, sizeof r.name);
            text_col(st, 7, r.first_login, sizeof r.first_login);
            r.id = static_cast<uint32_t>(sqlite3_column_int64(st, 8));
            ++n;
            return true;
        });
    for (int i = 0; i < n; ++i) {
        CONFIG_AC_CLIENT live;
        // Offline clients keep their stored values without a lookup, as do online ones with no
        // live record.
        if (out[i].status != 1 || !ac_client_info_get(out[i].mac, &live))
            continue;
        out[i].auth_type = live.client_info.auth_type;
        out[i].client_type = live.client_info.client_type;
        memcpy(out[i].auth_info, live.client_info.auth_info, sizeof out[i].auth_info);
    }
    *num = n;
    return AC_RET_OK;
}

int sqlite_query_time_client_by_id(uint32_t id, CONFIG_REMOTE_TIME_CLIENT *out, int room, int *num)
{
    if (!out || !num)
        return AC_RET_ERROR;
    int n = 0;
    select_rows(
        SQL_SESSIONS_ABOVE, [&](sqlite3_stmt *st) { return sqlite3_bind_int64(st, 1, id); },
        [&](sqlite3_stmt *st) {
            if (n >= room)
                return false;
            // With room 2 and sessions 5, 6 and 7, where 6 has a bad MAC, 5 takes slot 0, 6 is
            // overwritten by 7 in slot 1, and n ends at 2.
            n += session_row(st, &out[n]);
            return true;
        });
    add_live(out, n);
    *num = n;
    return AC_RET_OK;
}

int sqlite_query_time_client(int count, const CONFIG_REMOTE_CLIENT *clients, CONFIG_REMOTE_TIME_CLIENT *out,
                             int room, int *num)
{
    if (!out || !num || (count > 0 && !clients))
        return AC_RET_ERROR;
    int n = 0;
    // Each client has its own select, so db's lock is released between clients. Results are
    // grouped in the order of `clients`, and a client listed twice has its sessions exported twice
    // while room lasts.
    for (int i = 0; i < count && n < room; ++i) {
        char mac[18];
        snprintf(mac, sizeof mac, MAC_FMT, MAC_ARG(clients[i].mac));
        select_rows(
            SQL_SESSIONS_OF, [&](sqlite3_stmt *st) { return sqlite3_bind_text(st, 1, mac, 17, SQLITE_TRANSIENT); },
            [&](sqlite3_stmt *st) {
                if (n >= room)
                    return false;
                n += session_row(st, &out[n]);
                return true;
            });
    }
    add_live(out, n);
    *num = n;
    return AC_RET_OK;
}

int sqlite_find_status_change_client_info(const CONFIG_SIM_TIME_CLIENT *pairs, int count,
                                          CONFIG_REMOTE_TIME_CLIENT *out, int room, int *num)
{
    if (!out || !num || (count > 0 && !pairs))
        return AC_RET_ERROR;
    int n = 0;
    // A pair whose id and MAC don't both match one row adds nothing, so out[i] need not answer
    // pairs[i]; the record's id tells which session it is.
    for (int i = 0; i < count && n < room; ++i) {
        char mac[18];
        snprintf(mac, sizeof mac, MAC_FMT, MAC_ARG(pairs[i].cli_mac));
        select_rows(
            SQL_SESSION_PAIR,
            [&](sqlite3_stmt *st) {
                int rc = sqlite3_bind_int64(st, 1, pairs[i].id);
                return rc == SQLITE_OK ? sqlite3_bind_text(st, 2, mac, 17, SQLITE_TRANSIENT) : rc;
            },
            [&](sqlite3_stmt *st) {
                // No room test is needed here: the loop has checked n < room, and each pair takes
                // at most one row.
                n += session_row(st, &out[n]);
                return false;
            });
    }
    add_live(out, n);
    *num = n;
    return AC_RET_OK;
}
