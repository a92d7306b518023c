/*
 * Start-up load of the portal's authentication settings into libmxu (see
 * ac_sql_portal_auth.h). The rows are read under the connection's lock and
 * handed to libmxu after it is released: libmxu writes the accounts' MAC
 * files and takes its own table locks.
 */
#include "ac_sql_portal_auth.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <vector>

#include "ac_sql.h"
#include "ac_sql_portal.h"
#include "ac_sql_portal_stmt.h"
#include "acwtp.h"
#include "mxu_ap_portal.h"

namespace {

constexpr size_t kMacTextLen = 17;
constexpr size_t kPhoneTextLen = 11;
constexpr int kWhiteMax = 1000;     /* entries of libmxu's white list */
constexpr uint32_t kBlackMax = 150; /* numbers of its black list */

/* A column's text cut to the field (a terminator kept); NULL reads empty. */
void copy_column(char *dst, size_t dst_len, const char *src)
{
    memset(dst, 0, dst_len);
    if (src)
        strncpy(dst, src, dst_len - 1);
}

int web_user_row(void *arg, int ncol, char **values, char **)
{
    auto *users = static_cast<std::vector<ac_web_user> *>(arg);
    if (ncol < 6)
        return 0;
    ac_web_user u;
    memset(&u, 0, sizeof(u));
    copy_column(u.username, sizeof(u.username), values[1]);
    copy_column(u.password, sizeof(u.password), values[2]);
    copy_column(u.describle, sizeof(u.describle), values[3]);
    copy_column(u.time, sizeof(u.time), values[4]);
    u.uselimit = values[5] ? atoi(values[5]) : 0;
    u.time_flag = strcmp(u.time, "00:00") == 0 ? 0 : 1;
    try {
        users->push_back(u);
    } catch (const std::bad_alloc &) {
        AC_ERR("out of memory at web user %s\n", u.username);
        return 1;
    }
    return 0;
}

int white_mac_row(void *arg, int ncol, char **values, char **)
{
    auto *list = static_cast<mac_white_list *>(arg);
    if (list->num >= kWhiteMax)
        return 0;
    char *entry = list->mac[list->num++];
    if (ncol >= 1 && values[0])
        strncpy(entry, values[0], kMacTextLen);
    return 0;
}

int black_phone_row(void *arg, int ncol, char **values, char **)
{
    auto *list = static_cast<phone_black_list *>(arg);
    if (list->black_num >= kBlackMax)
        return 0;
    char text[kPhoneTextLen + 1] = {0};
    if (ncol >= 1 && values[0])
        strncpy(text, values[0], kPhoneTextLen);
    unsigned long long number = 0;
    sscanf(text, "%llu", &number);
    list->phone_num[list->black_num++] = number;
    return 0;
}

/* libmxu's table of the web users: apcloudd hands them to the cloud table,
 * whose time-out notices reach each AP at its own address and port. */
struct web_user_calls {
    int (*add)(int, const MXU_WEB_USER *);
    int (*update)(const MXU_WEB_USER *);
    int (*del)(const MXU_WEB_USER *);
    int (*state)(MXU_WEB_USER *);
};
#ifdef AC_CLOUD_EDITION
constexpr web_user_calls web_users_to_mxu{mxu_cloud_ap_portal_add_web_user, mxu_cloud_ap_portal_update_web_user,
                                          mxu_cloud_ap_portal_del_web_user, mxu_cloud_get_web_state};
#else
constexpr web_user_calls web_users_to_mxu{mxu_ap_portal_add_web_user, mxu_ap_portal_update_web_user,
                                          mxu_ap_portal_del_web_user, mxu_get_web_state};
#endif

} // namespace

int load_ap_portal_web_users(void)
{
    std::vector<ac_web_user> users;
    char *err = nullptr;
    int rc = ac_sql_exec(policy_db, "select * from portal_ad_web", web_user_row, &users, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("select error ret=%d,errmsg=%s\n", rc, err ? err : "");
        sqlite3_free(err);
        return AC_RET_ERROR;
    }
    for (ac_web_user &u : users) {
        mxu_get_web_mac_from_file(&u);
        web_users_to_mxu.add(1, &u);
    }
    return AC_RET_OK;
}

int load_ap_portal_white_mac(void)
{
    std::unique_ptr<mac_white_list> list(new (std::nothrow) mac_white_list());
    if (!list) {
        AC_ERR("out of memory for the white list\n");
        return AC_RET_OK;
    }
    int rc = ac_sql_exec(policy_db, "select white_mac from portal_ad_mac", white_mac_row, list.get(), nullptr);
    if (rc != SQLITE_OK)
        memset(list.get(), 0, sizeof(*list)); // a failed read leaves the list empty
    mxu_init_white_mac_list(list.get());
    return AC_RET_OK;
}

int load_ap_portal_black_phonenum(void)
{
    phone_black_list list;
    memset(&list, 0, sizeof(list));
    int rc = ac_sql_exec(policy_db, "select phone_num from portal_ad_phone", black_phone_row, &list, nullptr);
    if (rc == SQLITE_OK)
        mxu_ap_portal_init_black_list(&list);
    return AC_RET_OK;
}

int load_ap_portal_ad_config(void)
{
    load_ap_portal_web_users();
    load_ap_portal_white_mac();
    return load_ap_portal_black_phonenum();
}

/* ------------------------------------------------ web-user requests */

namespace {

/* Appends `count` (u32) then `n` bytes at the reply's end. */
void reply_append(AC_MSG_PKT *reply, uint32_t count, const void *entries, size_t n)
{
    size_t used = reply->msg_data_len > 0 ? (size_t)reply->msg_data_len : 0;
    memcpy(reply->data + used, &count, sizeof count);
    if (n)
        memcpy(reply->data + used + sizeof count, entries, n);
    reply->msg_data_len = (int32_t)(used + sizeof count + n);
}

/* The failure line of each code's statement, with SQLite's code and text. */
void web_user_failed(int code, int rc, const std::string &err)
{
    if (code == ADD_WEB_USER)
        AC_ERR("insert error ret=%d,errmsg=%s\n", rc, err.c_str());
    else if (code == DEL_WEB_USER)
        AC_ERR("delete error,ret=%d,errmsg=%s\n", rc, err.c_str());
    else
        AC_ERR("update,Error code:%d,Reason:%s\n", rc, err.c_str());
}

int web_user_statement(int code, const ac_web_user &u, std::string *err)
{
    switch (code) {
    case ADD_WEB_USER:
        return portal_sql_run(policy_db,
                              "insert into portal_ad_web(user_name,psward,describe,time,use_limit,state) "
                              "values(?,?,?,?,?,0)",
                              {sql_text(u.username), sql_text(u.password), sql_text(u.describle), sql_text(u.time),
                               sql_int(u.uselimit)},
                              {}, err);
    case DEL_WEB_USER:
        return portal_sql_run(policy_db, "delete from portal_ad_web where user_name=?", {sql_text(u.last_username)},
                              {}, err);
    default: // MODIFY_WEB_USER
        return portal_sql_run(policy_db,
                              "update portal_ad_web set user_name=?,psward=?,describe=?,time=?,use_limit=?,state=0 "
                              "where user_name=?",
                              {sql_text(u.username), sql_text(u.password), sql_text(u.describle), sql_text(u.time),
                               sql_int(u.uselimit), sql_text(u.last_username)},
                              {}, err);
    }
}

/* Runs one control statement of the web-user transaction ("savepoint",
 * "release", "rollback to", "commit", ...). */
int web_user_control(const char *sql, std::string *err)
{
    return portal_sql_run(policy_db, sql, {}, {}, err);
}

/*
 * Stores the records in array order in one transaction, each under a
 * savepoint of its own, holding the connection's lock throughout. At the
 * first failing record its savepoint is rolled back and the records before
 * it are committed. Returns how many records the table now holds from the
 * request: `count` when all are stored, fewer when one failed, 0 when none
 * is (the transaction did not begin, SQLite rolled it back whole, or the
 * commit failed).
 */
int web_users_stored(int code, int count, const ac_web_user *users)
{
    ac_sql_hold hold(policy_db);
    std::string err;
    int rc = web_user_control("begin immediate", &err);
    if (rc != SQLITE_OK) {
        web_user_failed(code, rc, err);
        return 0;
    }
    int kept = 0;
    bool in_savepoint = false;
    for (; kept < count; kept++) {
        rc = web_user_control("savepoint web_user", &err);
        in_savepoint = rc == SQLITE_OK;
        if (rc == SQLITE_OK)
            rc = web_user_statement(code, users[kept], &err);
        if (rc == SQLITE_OK)
            rc = web_user_control("release web_user", &err);
        if (rc != SQLITE_OK)
            break;
        in_savepoint = false;
    }
    if (kept < count) {
        web_user_failed(code, rc, err);
        sqlite3 *h = hold.handle();
        if (!h || sqlite3_get_autocommit(h))
            return 0; // SQLite ended the transaction itself: nothing stayed
        if (in_savepoint && (web_user_control("rollback to web_user", &err) != SQLITE_OK ||
                             web_user_control("release web_user", &err) != SQLITE_OK)) {
            web_user_control("rollback", nullptr);
            return 0;
        }
    }
    rc = web_user_control("commit", &err);
    if (rc != SQLITE_OK) {
        web_user_failed(code, rc, err);
        web_user_control("rollback", nullptr);
        return 0;
    }
    return kept;
}

/* Web-user requests come from the control socket and the AC link at once.
 * Held from a request's transaction until libmxu has heard of its records, so
 * libmxu learns of them in commit order: a delete committed after an add
 * never reaches libmxu before it. Taken before the connection's lock. */
ac_mutex g_web_user_mutex;

} // namespace

int sqlite_portal_web_user_modify(int code, int count, const ac_web_user *users)
{
    if (code != ADD_WEB_USER && code != DEL_WEB_USER && code != MODIFY_WEB_USER)
        return AC_RET_OK;
    if (count <= 0)
        return AC_RET_OK;
    if (!users)
        return AC_RET_NULL_POINTER;
    ac_lock_guard order(g_web_user_mutex);
    const int kept = web_users_stored(code, count, users);
    // libmxu learns of the records the table kept, in order, once they are
    // committed and the connection's lock is let go: a commit that fails
    // leaves both as they were.
    for (int i = 0; i < kept; i++) {
        if (code == ADD_WEB_USER)
            web_users_to_mxu.add(1, &users[i]);
        else if (code == DEL_WEB_USER)
            web_users_to_mxu.del(&users[i]);
        else
            web_users_to_mxu.update(&users[i]);
    }
    return kept == count ? AC_RET_OK : AC_RET_ERROR;
}

int sqlite_portal_web_user_get(AC_MSG_PKT *reply)
{
    if (!reply)
        return AC_RET_NULL_POINTER;
    std::vector<ac_web_user> users;
    if (ac_sql_exec(policy_db, "select * from portal_ad_web", web_user_row, &users, nullptr) != SQLITE_OK)
        users.clear();
    if (users.size() > PORTAL_WEB_USER_REPLY_MAX)
        users.resize(PORTAL_WEB_USER_REPLY_MAX);
    for (ac_web_user &u : users) {
        web_users_to_mxu.state(&u);
        if (u.uselimit == 0)
            mxu_get_web_mac_from_file(&u);
    }
    size_t n = users.size() * sizeof(ac_web_user);
    reply_append(reply, (uint32_t)users.size(), users.data(), n);
    return AC_RET_OK;
}

/* ------------------------------------------------------ list replies */

namespace {

/* Appends one 32-byte entry per row of `sql` (its first `keep` characters)
 * at the reply's end, at most `max` entries. */
void append_list(AC_MSG_PKT *reply, const char *sql, size_t keep, size_t max)
{
    std::vector<char> entries;
    uint32_t count = 0;
    int rc = portal_sql_run(policy_db, sql, {}, [&](sqlite3_stmt *st) {
        if (count >= max)
            return;
        char entry[PORTAL_LIST_ENTRY_LEN];
        portal_col_text(st, 0, entry, keep + 1);
        memset(entry + keep + 1, 0, sizeof entry - keep - 1);
        entries.insert(entries.end(), entry, entry + sizeof entry);
        count++;
    });
    if (rc != SQLITE_OK) {
        entries.clear();
        count = 0;
    }
    reply_append(reply, count, entries.data(), entries.size());
}

} // namespace

int sqlite_get_portal_ad_black_ph_info(AC_MSG_PKT *reply)
{
    if (!reply)
        return AC_RET_NULL_POINTER;
    append_list(reply, "select phone_num from portal_ad_phone", kPhoneTextLen, MXU_BLACK_PHONE_NUM);
    return AC_RET_OK;
}

int sqlite_get_portal_ad_white_mac_info(AC_MSG_PKT *reply)
{
    if (!reply)
        return AC_RET_NULL_POINTER;
    append_list(reply, "select white_mac from portal_ad_mac", kMacTextLen, MXU_WHITE_MAC_NUM);
    return AC_RET_OK;
}
