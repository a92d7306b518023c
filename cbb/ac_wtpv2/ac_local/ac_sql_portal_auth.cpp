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
#ifdef AC_CLOUD_EDITION
        mxu_cloud_ap_portal_add_web_user(1, &u);
#else
        mxu_ap_portal_add_web_user(1, &u);
#endif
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
