/*
 * Schema of the two configuration database files: creation of the 24 tables
 * and their two indexes at start-up, and the upgrade of tables left by older
 * firmware.
 *
 * Upgrade rules (each table's groups of added columns are listed in the order
 * they were introduced; an added column goes to the end of the table):
 *  - every group whose probe column is missing is added at the same start, in
 *    that order, so an old table is complete after one start and the row
 *    readers (which check the column count) never meet a half-upgraded table;
 *  - a table that then has exactly the current columns but in another order
 *    (columns added after ones that a newer creation statement puts later) is
 *    rebuilt in the current order in one transaction, keeping its rows,
 *    because the readers and the "insert ... values" writers go by position.
 */
#include "ac_sql.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// The creators' error lines carry the creator's own name and line
// (AC_ERR_AT); the shared helpers below print on their behalf.
struct site {
    const char *fn;
    int line;
};
#define HERE site{__func__, __LINE__}

// Message heads of a failed statement; each is followed by "Error code:%d,Reason:%s\n".
const char MSG_CREATE_DB[] = "Create database failue ,";
const char MSG_ALTER[] = "";
const char MSG_CREATE_CLIENT[] = "Create client failue ,";
const char MSG_CREATE_INDEX[] = "Create index failue ,";
const char MSG_CREATE_TABLE[] = "Create table failue ,";
const char MSG_CREATE_IDNEX[] = "Create idnex failue ,";
const char MSG_CREATE_TYPE[] = "Create database ap_type_table failue ,";

void print_fail(const site &at, const char *head, int rc, const std::string &reason)
{
    AC_ERR_AT(at.fn, at.line, "%sError code:%d,Reason:%s\n", head, rc, reason.c_str());
}

// Column definitions, in order, exactly as the creation statements declare them.
const char *const ap_basic_cols[] = {
    "apmac char(32)", "ledstatus char(1)", "ipmode char(1)", "ip interger", "mask interger",
    "gateway interger", "hostdns interger", "dns interger", "apname char(64)",
    "apname_len char(1)", "version char(64)", "version_len char(1)", "reboot_en char(1)",
    "reboot_type char(1)", "time smallint", "alarm_switch char(1)", "hostnum_limit char(1)",
    "stream_limit interger", "mailEnable char(1)", "mailName char(64)", "mailPwd char(64)",
    "mailInterTime interger", "pcEnable char(1)", "pcIpAddr interger", "reboot_name char(64)",
    "alarm_name char(64)", "aptype smallint", "status char(1)", "config_version char(4)",
    "pass_name char(34)",
#ifdef AC_CLOUD_EDITION
    "router_ip interger", // the address the AP was last heard from
#endif
    "wl_deploy_name char(64)", "qvlan_name char(64)", "product_id interger", "product_name char(32)",
};
const char *const ap_ssid_cols[] = {
    "apmac char(32)", "ssid_id char(1)", "wl_basic_set char(1)", "client_number char(1)",
    "vlan_id smallint", "ssid char(64)", "ssid_length char(1)", "secure_mode char(1)",
    "auth_type char(1)", "key char(65)", "key_length char(1)", "key_time int", "radio char(1)",
    "RF_basic_setting char(1)", "expand_channel char(1)", "country_code char(1)",
    "network_mode char(1)", "bandwidth char(1)", "TXpower char(1)", "channel char(1)",
    "ssid_en char(1)", "rssi char(1)", "interface_mode char(1)", "sta_timeout char(1)",
    "lan_num interger", "lan0_vlanid interger", "lan1_vlanid interger", "lan2_vlanid interger",
    "qvlan_truck_port char(10)", "wl_basic_name char(70)", "wl_rf_name char(70)",
};
const char *const ap_client_cols[] = {
    "id INTEGER PRIMARY KEY", "apmac char(18)", "cli_mac char(18)", "cli_ip interger",
    "status char(1)", "apname char(34)", "ssid char(34)", "signel smallint", "auth_type char(1)",
    "auth_info char(18)", "client_type char(1)", "auth_index char(1)", "login_time char(24)",
    "times int", "radio char(1)",
};
const char *const client_time_cols[] = {
    "id INTEGER PRIMARY KEY", "cli_mac char(18)", "day int", "month char(32)", "my_date char(32)",
    "login_time char(32)", "logout_time char(32)", "link_time int", "flow float",
    "internet_time int",
};
const char *const ap_product_info_cols[] = {
    "ap_type interger primary key", "ap_name char(32)", "product_id interger",
    "ssid_number_24g char(1)", "ssid_number_5g char(1)", "rf_number char(1)",
    "flag_old_crc char(1)",
};
const char *const wl_policy_cols[] = {
    "enable char(1)", "ssid_id char(1)", "wl_basic_set char(1)", "client_number char(1)",
    "vlan_id smallint", "ssid char(64)", "ssid_length char(1)", "secure_mode char(1)",
    "auth_type char(1)", "key char(65)", "key_length char(1)", "key_time int",
    "RF_basic_setting_24g char(1)", "expand_channel_24g char(1)", "country_code_24g char(1)",
    "network_mode_24g char(1)", "bandwidth_24g char(1)", "TXpower_24g char(1)",
    "channel_24g char(1)", "RF_basic_setting_5g char(1)", "expand_channel_5g char(1)",
    "country_code_5g char(1)", "network_mode_5g char(1)", "bandwidth_5g char(1)",
    "TXpower_5g char(1)", "channel_5g char(1)", "name char(34)", "rssi_24g int", "rssi_5g int",
    "sta_timeout_24g int", "sta_timeout_5g int",
};
const char *const password_policy_cols[] = {
    "enable int", "name char(34)", "user char(34)", "pwd char(34)", "web_on_off interger",
};
const char *const qvlan_policy_cols[] = {
    "enable interger", "name char(32)", "open_qvlan interger", "qvlan_pvid interger",
    "manage_vlan interger", "lan0_vlanid interger", "lan1_vlanid interger",
    "lan2_vlanid interger", "qvlan_truck_port char(10)",
};
const char *const wl_basic_policy_cols[] = {
    "enable char(1)", "name char(34)", "ssid_id char(1)", "wl_basic_set char(1)",
    "client_number char(1)", "vlan_id smallint", "ssid char(64)", "ssid_length char(1)",
    "secure_mode char(1)", "auth_type char(1)", "key char(65)", "key_length char(1)",
    "key_time int", "radius_server interger", "radius_port smallint",
};
const char *const wl_radio_policy_cols[] = {
    "enable char(1)", "name char(34)", "RF_basic_setting_24g char(1)",
    "expand_channel_24g char(1)", "country_code_24g char(1)", "network_mode_24g char(1)",
    "bandwidth_24g char(1)", "TXpower_24g char(1)", "channel_24g char(1)",
    "RF_basic_setting_5g char(1)", "expand_channel_5g char(1)", "country_code_5g char(1)",
    "network_mode_5g char(1)", "bandwidth_5g char(1)", "TXpower_5g char(1)", "channel_5g char(1)",
    "rssi_24g int", "rssi_5g int", "sta_timeout_24g int", "sta_timeout_5g int",
};
const char *const reboot_policy_cols[] = {
    "enable char(1)", "led_status char(1)", "name char(64)", "reboot_en char(1)",
    "reboot_type char(1)", "time smallint",
};
const char *const alarm_policy_cols[] = {
    "enable interger", "name char(64)", "mailEnable interger", "mailName char(64)",
    "mailPwd char(64)", "mailInterTime interger", "pcEnable interger", "pcIpAddr interger",
    "alarm_switch interger", "hostnum_limit interger", "stream_limit interger",
};
const char *const wl_deploy_policy_cols[] = {
    "enable interger", "name char(64)", "penetration interger", "deploy interger",
    "drivpwr interger",
};
const char *const portal_ad_config_cols[] = {
    "id INTEGER PRIMARY KEY", "name char(32)", "mould interger", "mould_url char(32)",
    "jumplink char(128)", "logo char(32)", "copyright char(256)", "picture_one char(32)",
    "picture_two char(32)", "picture_three char(32)", "picture_four char(32)",
    "pic_name_one char(32)", "pic_name_two char(32)", "pic_name_three char(32)",
    "pic_name_four char(32)", "pic_link_one char(128)", "pic_link_two char(128)",
    "pic_link_three char(128)", "pic_link_four char(128)", "navigation_name_one char(32)",
    "navigation_name_two char(32)", "navigation_name_three char(32)",
    "navigation_name_four char(32)", "navigation_one char(128)", "navigation_two char(128)",
    "navigation_three char(128)", "navigation_four char(128)", "auth_type interger",
    "duanxin_ser interger", "duanxin_id char(64)", "duanxin_pswd char(64)",
    "duanxin_signature char(32)", "duanxin_content char(128)", "weixin_id char(32)",
    "weixin_name char(32)", "weixin_qrcode char(32)", "time_id char(32)", "status interger",
    "user_num int",
};
const char *const portal_ad_put_cols[] = {
    "id INTEGER PRIMARY KEY", "ssid char(32)", "os_type interger", "name char(32)",
    "time_id char(32)", "wechat_enable char", "app_id char(32)", "shop_id char(16)",
    "secretkey char(64)",
};
const char *const portal_ad_limit_cols[] = {
    "interval_auth_time interger", "no_rate_time interger", "interval_auth_type interger",
    "ip_auth_type interger", "call_auth_type interger", "third_auth char(128)",
};
const char *const portal_ad_ip_cols[] = {
    "ip char(32)",
};
const char *const portal_ad_phone_cols[] = {
    "phone_num char(12)",
};
const char *const portal_ad_mac_cols[] = {
    "white_mac char(18)",
};
const char *const portal_ad_web_cols[] = {
    "id INTEGER PRIMARY KEY", "user_name char(16)", "psward char(16)", "describe char(32)",
    "time char(32)", "use_limit int", "state int",
};
const char *const portal_ad_weixin_cols[] = {
    "ssid char(32)", "store_name char(32)", "qrcode_url char(128)", "bar_id char(32)",
    "brand_name char(32)", "action_code char(32)", "ad_module int", "logo_pic char(32)",
    "back_pic char(32)", "web_brand_name char(32)", "weixin_name char(32)", "title char(32)",
    "title_url char(128)", "ad_url char(256)", "pic_title_first_1 char(32)",
    "pic_title_first_2 char(32)", "pic_title_first_3 char(32)", "pic_title_second_1 char(32)",
    "pic_title_second_2 char(32)", "pic_title_second_3 char(32)", "pic_title_url_1 char(128)",
    "pic_title_url_2 char(128)", "pic_title_url_3 char(128)", "pic_name_1 char(32)",
    "pic_name_2 char(32)", "pic_name_3 char(32)", "dev_no char(32)",
};
const char *const portal_ad_access_code_cols[] = {
    "type INTEGER", "use_time INTEGER", "expire_time INTEGER", "describe char(128)",
    "logo_pic_name char(64)",
};

template <size_t N>
constexpr size_t count_of(const char *const (&)[N])
{
    return N;
}

struct table_def {
    const char *name;
    ac_sql_conn *conn;
    const char *const *cols;
    size_t ncols;
    const char *index_stmt; // index that belongs to the table ("%s" = table), or null
};

#define TABLE(name, conn, cols, index) {name, &conn, cols, count_of(cols), index}

const char SEARCH_INDEX[] = "create index search_index on %s(cli_mac,login_time)";
const char TIME_INDEX[] = "create index time_index on %s(cli_mac,login_time,logout_time)";
// Lookup indexes of the AP rows by MAC (not among the file's original ones).
const char AP_BASIC_MAC_INDEX[] = "create index if not exists ap_basic_apmac on ap_basic(apmac)";
const char AP_SSID_MAC_INDEX[] = "create index if not exists ap_ssid_apmac on ap_ssid(apmac)";
// Indexes of the client statistics (not among the file's original ones):
// without them every count reads the whole month of sessions. Each one
// serves the statements named beside it (ac_sql_client_stats.cpp).
const char *const CLIENT_TIME_STATS_INDEXES[] = {
    // clients of a date and of the day before; the candidates of "seen only
    // on the date"
    "create index if not exists client_time_by_date on client_time(my_date,cli_mac)",
    // clients of a month
    "create index if not exists client_time_by_month on client_time(month,cli_mac)",
    // the two-hour login slots, which compare datetime(login_time); with the
    // two columns the statement reads, SQLite takes them from the index
    // instead of each session's row
    "create index if not exists client_time_by_login on client_time(datetime(login_time),cli_mac,login_time)",
    // a client's visit days and its sums in the customer list, read from the
    // index alone
    "create index if not exists client_time_by_client on client_time(cli_mac,day,flow,internet_time)",
};
const char *const AP_CLIENT_STATS_INDEXES[] = {
    // new clients of a month by authentication type, and by terminal type
    // (the month is the first seven characters of the first login)
    "create index if not exists ap_client_by_auth on ap_client(substr(login_time,1,7),auth_type,cli_mac)",
    "create index if not exists ap_client_by_type on ap_client(substr(login_time,1,7),client_type,cli_mac)",
    // clients by visit days
    "create index if not exists ap_client_by_times on ap_client(times)",
};

const table_def T_AP_BASIC = TABLE("ap_basic", db, ap_basic_cols, nullptr);
const table_def T_AP_SSID = TABLE("ap_ssid", db, ap_ssid_cols, nullptr);
const table_def T_AP_CLIENT = TABLE("ap_client", db, ap_client_cols, SEARCH_INDEX);
const table_def T_CLIENT_TIME = TABLE("client_time", db, client_time_cols, nullptr);
const table_def T_AP_PRODUCT_INFO = TABLE("ap_product_info", db, ap_product_info_cols, nullptr);
const table_def T_WL_POLICY = TABLE("wl_policy", policy_db, wl_policy_cols, nullptr);
const table_def T_PASSWORD_POLICY =
    TABLE("password_policy", policy_db, password_policy_cols, nullptr);
const table_def T_QVLAN_POLICY = TABLE("qvlan_policy", policy_db, qvlan_policy_cols, nullptr);
const table_def T_WL_BASIC_POLICY =
    TABLE("wl_basic_policy", policy_db, wl_basic_policy_cols, nullptr);
const table_def T_WL_RADIO_POLICY =
    TABLE("wl_radio_policy", policy_db, wl_radio_policy_cols, nullptr);
const table_def T_REBOOT_POLICY = TABLE("reboot_policy", policy_db, reboot_policy_cols, nullptr);
const table_def T_ALARM_POLICY = TABLE("alarm_policy", policy_db, alarm_policy_cols, nullptr);
const table_def T_WL_DEPLOY_POLICY =
    TABLE("wl_deploy_policy", policy_db, wl_deploy_policy_cols, nullptr);
const table_def T_AD_CONFIG = TABLE("portal_ad_config", policy_db, portal_ad_config_cols, nullptr);
const table_def T_AD_CONFIG_CN =
    TABLE("portal_ad_config_cn_back", policy_db, portal_ad_config_cols, nullptr);
const table_def T_AD_CONFIG_EN =
    TABLE("portal_ad_config_en_back", policy_db, portal_ad_config_cols, nullptr);
const table_def T_AD_PUT = TABLE("portal_ad_put", policy_db, portal_ad_put_cols, nullptr);
const table_def T_AD_LIMIT = TABLE("portal_ad_limit", policy_db, portal_ad_limit_cols, nullptr);
const table_def T_AD_IP = TABLE("portal_ad_ip", policy_db, portal_ad_ip_cols, nullptr);
const table_def T_AD_PHONE = TABLE("portal_ad_phone", policy_db, portal_ad_phone_cols, nullptr);
const table_def T_AD_MAC = TABLE("portal_ad_mac", policy_db, portal_ad_mac_cols, nullptr);
const table_def T_AD_WEB = TABLE("portal_ad_web", policy_db, portal_ad_web_cols, nullptr);
const table_def T_AD_WEIXIN = TABLE("portal_ad_weixin", policy_db, portal_ad_weixin_cols, nullptr);
const table_def T_AD_ACCESS_CODE =
    TABLE("portal_ad_access_code", policy_db, portal_ad_access_code_cols, nullptr);

// Columns that older files lack: the probe column of each group and the
// statements that add the group ("%s" = table), in the order they must run.
struct add_group {
    const char *probe;
    std::vector<const char *> stmts;
};

const std::vector<add_group> AP_BASIC_ADDS = {
    {"wl_deploy_name", {"alter table %s add column wl_deploy_name char(64)"}},
    {"qvlan_name", {"alter table %s add column qvlan_name char(64) default ''"}},
};
const std::vector<add_group> AP_SSID_ADDS = {
    {"sta_timeout", {"alter table %s add column sta_timeout char(1)"}},
    {"lan0_vlanid",
     {"alter table %s add column lan_num interger default '';",
      "alter table %s add column lan0_vlanid interger default '';",
      "alter table %s add column lan1_vlanid interger default '';",
      "alter table %s add column lan2_vlanid interger default '';",
      "alter table %s add column qvlan_truck_port interger default '';"}},
    {"wl_rf_name",
     {"alter table %s add column wl_basic_name char(70) default '';",
      "alter table %s add column wl_rf_name char(70) default '';"}},
};
const std::vector<add_group> AP_CLIENT_ADDS = {
    {"times", {"alter table %s add column times int"}},
};
const std::vector<add_group> WL_POLICY_ADDS = {
    {"sta_timeout_24g",
     {"alter table %s add column sta_timeout_24g int",
      "alter table %s add column sta_timeout_5g int"}},
};
const std::vector<add_group> PASSWORD_POLICY_ADDS = {
    {"web_on_off", {"alter table %s add column web_on_off interger default ''"}},
};
const std::vector<add_group> WL_DEPLOY_POLICY_ADDS = {
    {"drivpwr", {"alter table %s add column drivpwr interger default ''"}},
};
const std::vector<add_group> AD_PUT_ADDS = {
    {"wechat_enable",
     {"alter table %s add column wechat_enable char default '';",
      "alter table %s add column app_id char(32) default '';",
      "alter table %s add column shop_id char(16) default '';",
      "alter table %s add column secretkey char(64) default '';"}},
};

// Puts the table name in place of the template's "%s".
std::string with_table(const char *tmpl, const char *table)
{
    std::string s(tmpl);
    size_t at = s.find("%s");
    if (at != std::string::npos)
        s.replace(at, 2, table);
    return s;
}

std::string create_sql(const table_def &t, bool if_not_exists, const char *name = nullptr)
{
    std::string s = if_not_exists ? "create table if not exists " : "create table ";
    s += name ? name : t.name;
    s += '(';
    for (size_t i = 0; i < t.ncols; i++) {
        if (i)
            s += ',';
        s += t.cols[i];
    }
    s += ')';
    return s;
}

std::string col_name(const char *def)
{
    const char *sp = strchr(def, ' ');
    return sp ? std::string(def, sp) : std::string(def);
}

int run(ac_sql_conn &conn, const std::string &sql, std::string &reason)
{
    char *err = nullptr;
    int rc = ac_sql_exec(conn, sql.c_str(), nullptr, nullptr, &err);
    reason = err ? err : "";
    sqlite3_free(err);
    return rc;
}

bool already_exists(const std::string &reason)
{
    return reason.find("already exists") != std::string::npos;
}

// Runs a statement; prints a failure. True when it failed for a reason other
// than "already exists".
bool run_or_print(ac_sql_conn &conn, const std::string &sql, const char *head, const site &at)
{
    std::string reason;
    int rc = run(conn, sql, reason);
    if (rc == SQLITE_OK)
        return false;
    print_fail(at, head, rc, reason);
    return !already_exists(reason);
}

int collect_name(void *arg, int ncol, char **values, char **names)
{
    auto *out = static_cast<std::vector<std::string> *>(arg);
    for (int i = 0; i < ncol; i++) {
        if (names[i] && strcmp(names[i], "name") == 0) {
            out->push_back(values[i] ? values[i] : "");
            break;
        }
    }
    return 0;
}

// Rebuilds the table in the current column order when it holds exactly the
// current columns in another order. Rows, row ids and the table's index are
// kept; on any failure the transaction is rolled back and the table stays.
void reorder_if_needed(const table_def &t, const char *head, const site &at)
{
    ac_sql_hold hold(*t.conn);
    std::vector<std::string> have;
    std::string reason;
    if (ac_sql_exec(*t.conn, with_table("pragma table_info(%s)", t.name).c_str(), collect_name,
                    &have, nullptr) != SQLITE_OK ||
        have.size() != t.ncols)
        return;
    bool in_order = true;
    for (size_t i = 0; i < t.ncols; i++) {
        if (strcasecmp(have[i].c_str(), col_name(t.cols[i]).c_str()) != 0)
            in_order = false;
    }
    if (in_order)
        return;
    for (size_t i = 0; i < t.ncols; i++) {
        size_t found = 0;
        for (const std::string &h : have)
            found += strcasecmp(h.c_str(), col_name(t.cols[i]).c_str()) == 0;
        if (found != 1)
            return; // not the current set of columns: not ours to rearrange
    }

    std::string tmp = std::string(t.name) + "_reorder";
    std::string list;
    for (size_t i = 0; i < t.ncols; i++) {
        if (i)
            list += ',';
        list += '"' + col_name(t.cols[i]) + '"';
    }
    std::vector<std::string> stmts = {
        "begin",
        create_sql(t, false, tmp.c_str()),
        "insert into " + tmp + "(" + list + ") select " + list + " from " + t.name,
        std::string("drop table ") + t.name,
        "alter table " + tmp + " rename to " + t.name,
    };
    if (t.index_stmt)
        stmts.push_back(with_table(t.index_stmt, t.name));
    stmts.push_back("commit");
    for (const std::string &sql : stmts) {
        int rc = run(*t.conn, sql, reason);
        if (rc != SQLITE_OK) {
            print_fail(at, head, rc, reason);
            run(*t.conn, "rollback", reason);
            return;
        }
    }
}

struct upgrade_result {
    bool create_failed = false;
    bool alter_failed = false;
};

/*
 * The probing creators: probe each group's column on the table's connection;
 * a missing table is created (with its index); otherwise every missing group
 * is added, then the column order is checked. A probe that fails for another
 * reason (busy, damaged file) is taken for neither a missing table nor a
 * missing column: its group is left alone, and so is the column order.
 */
upgrade_result create_or_upgrade(const table_def &t, const std::vector<add_group> &groups,
                                 const char *create_head, const char *index_head,
                                 const char *alter_head, const site &at)
{
    upgrade_result r;
    ac_sql_hold hold(*t.conn);
    std::vector<int> probe;
    bool no_table = false;
    bool unknown = false;
    for (const add_group &g : groups) {
        int p = query_field_exist(*t.conn, g.probe, t.name);
        probe.push_back(p);
        no_table |= p == 2;
        unknown |= p != 0 && p != 1 && p != 2;
    }
    if (no_table) {
        r.create_failed = run_or_print(*t.conn, create_sql(t, true), create_head, at);
        if (t.index_stmt)
            run_or_print(*t.conn, with_table(t.index_stmt, t.name), index_head, at);
        return r;
    }
    for (size_t i = 0; i < groups.size(); i++) {
        if (probe[i] != 1)
            continue;
        for (const char *stmt : groups[i].stmts)
            r.alter_failed |= run_or_print(*t.conn, with_table(stmt, t.name), alter_head, at);
    }
    if (!unknown)
        reorder_if_needed(t, alter_head, at);
    return r;
}

// Creation that needs no probe; a failure is printed. The result is SQLite's.
bool create_plain(const table_def &t, const char *head, const site &at)
{
    return run_or_print(*t.conn, create_sql(t, true), head, at);
}

// An index of our own (the writer's lookups of an AP's rows by MAC, the
// client statistics): made at every start ("if not exists"), after any
// rebuild of the table, so older files get it.
void create_lookup_index(const char *stmt, const table_def &t, const site &at)
{
    run_or_print(*t.conn, stmt, MSG_CREATE_INDEX, at);
}

} // namespace

ac_ret sqlite_create_table_ap_basic(void)
{
    create_or_upgrade(T_AP_BASIC, AP_BASIC_ADDS, MSG_CREATE_DB, nullptr, MSG_ALTER, HERE);
    create_lookup_index(AP_BASIC_MAC_INDEX, T_AP_BASIC, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_ap_wl_basic(void)
{
    create_or_upgrade(T_AP_SSID, AP_SSID_ADDS, MSG_CREATE_DB, nullptr, MSG_ALTER, HERE);
    create_lookup_index(AP_SSID_MAC_INDEX, T_AP_SSID, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_wl_policy(void)
{
    create_or_upgrade(T_WL_POLICY, WL_POLICY_ADDS, MSG_CREATE_DB, nullptr, MSG_ALTER, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_password_policy(void)
{
    upgrade_result r = create_or_upgrade(T_PASSWORD_POLICY, PASSWORD_POLICY_ADDS, MSG_CREATE_DB,
                                         nullptr, MSG_CREATE_DB, HERE);
    return r.alter_failed ? AC_RET_ERROR : AC_RET_OK;
}

ac_ret sqlite_create_table_qvlan_policy(void)
{
    create_plain(T_QVLAN_POLICY, MSG_CREATE_DB, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_wl_basic_policy(void)
{
    create_plain(T_WL_BASIC_POLICY, MSG_CREATE_DB, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_wl_rf_policy(void)
{
    create_plain(T_WL_RADIO_POLICY, MSG_CREATE_DB, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_reboot_policy(void)
{
    create_plain(T_REBOOT_POLICY, MSG_CREATE_DB, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_alarm_policy(void)
{
    create_plain(T_ALARM_POLICY, MSG_CREATE_DB, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_wl_deploy_policy(void)
{
    upgrade_result r = create_or_upgrade(T_WL_DEPLOY_POLICY, WL_DEPLOY_POLICY_ADDS, MSG_CREATE_DB,
                                         nullptr, MSG_CREATE_DB, HERE);
    return r.create_failed || r.alter_failed ? AC_RET_ERROR : AC_RET_OK;
}

// A probe that fails for another reason lets the sequence go on, as for the
// other probing creators: the later tables do not depend on this one.
ac_ret sqlite_create_table_ap_wl_client(void)
{
    create_or_upgrade(T_AP_CLIENT, AP_CLIENT_ADDS, MSG_CREATE_CLIENT, MSG_CREATE_INDEX, MSG_ALTER,
                      HERE);
    for (const char *stmt : AP_CLIENT_STATS_INDEXES)
        create_lookup_index(stmt, T_AP_CLIENT, HERE);
    return AC_RET_OK;
}

// The index statement runs at every start; once the index exists it fails
// with "already exists", which is printed and otherwise ignored.
ac_ret sqlite_create_client_time_table(void)
{
    create_plain(T_CLIENT_TIME, MSG_CREATE_TABLE, HERE);
    run_or_print(*T_CLIENT_TIME.conn, with_table(TIME_INDEX, T_CLIENT_TIME.name), MSG_CREATE_IDNEX,
                 HERE);
    for (const char *stmt : CLIENT_TIME_STATS_INDEXES)
        create_lookup_index(stmt, T_CLIENT_TIME, HERE);
    return AC_RET_OK;
}

// Created without "if not exists": an existing table answers "already exists",
// which counts as success.
ac_ret sqlite_create_table_ap_product_info(void)
{
    std::string sql;
    try {
        sql = create_sql(T_AP_PRODUCT_INFO, false);
    } catch (const std::bad_alloc &) {
        return AC_RET_ERROR;
    }
    std::string reason;
    int rc = run(*T_AP_PRODUCT_INFO.conn, sql, reason);
    if (rc == SQLITE_OK || already_exists(reason))
        return AC_RET_OK;
    print_fail(HERE, MSG_CREATE_TYPE, rc, reason);
    return AC_RET_ERROR;
}

ac_ret sqlite_create_table_ad_config(void)
{
    create_plain(T_AD_CONFIG, MSG_CREATE_TABLE, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_ad_cn_back_config(void)
{
    create_plain(T_AD_CONFIG_CN, MSG_CREATE_TABLE, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_ad_en_back_config(void)
{
    create_plain(T_AD_CONFIG_EN, MSG_CREATE_TABLE, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_ad_put(void)
{
    create_or_upgrade(T_AD_PUT, AD_PUT_ADDS, MSG_CREATE_TABLE, nullptr, MSG_ALTER, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_ad_limit(void)
{
    create_plain(T_AD_LIMIT, MSG_CREATE_TABLE, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_ad_ip(void)
{
    create_plain(T_AD_IP, MSG_CREATE_TABLE, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_ad_phone(void)
{
    create_plain(T_AD_PHONE, MSG_CREATE_TABLE, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_ad_mac(void)
{
    create_plain(T_AD_MAC, MSG_CREATE_TABLE, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_ad_web(void)
{
    create_plain(T_AD_WEB, MSG_CREATE_TABLE, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_ad_weixin(void)
{
    create_plain(T_AD_WEIXIN, MSG_CREATE_TABLE, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table_ad_access_code(void)
{
    create_plain(T_AD_ACCESS_CODE, MSG_CREATE_TABLE, HERE);
    return AC_RET_OK;
}

ac_ret sqlite_create_table(void)
{
    static ac_ret (*const creators[])(void) = {
        sqlite_create_table_ap_basic,        sqlite_create_table_ap_wl_basic,
        sqlite_create_table_wl_policy,       sqlite_create_table_password_policy,
        sqlite_create_table_qvlan_policy,    sqlite_create_table_wl_basic_policy,
        sqlite_create_table_wl_rf_policy,    sqlite_create_table_reboot_policy,
        sqlite_create_table_alarm_policy,    sqlite_create_table_wl_deploy_policy,
        sqlite_create_table_ap_wl_client,    sqlite_create_client_time_table,
        sqlite_create_table_ap_product_info, sqlite_create_table_ad_config,
        sqlite_create_table_ad_cn_back_config, sqlite_create_table_ad_en_back_config,
        sqlite_create_table_ad_put,          sqlite_create_table_ad_limit,
        sqlite_create_table_ad_ip,           sqlite_create_table_ad_phone,
        sqlite_create_table_ad_mac,          sqlite_create_table_ad_web,
        sqlite_create_table_ad_weixin,       sqlite_create_table_ad_access_code,
    };
    for (ac_ret (*creator)(void) : creators) {
        ac_ret r = creator();
        if (r != AC_RET_OK)
            return r;
    }
    return AC_RET_OK;
}
