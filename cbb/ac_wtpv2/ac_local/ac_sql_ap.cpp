/*
 * AP rows and learned models: the full writers of an AP's ap_basic and
 * ap_ssid rows, the store of a learned model, and the start-up load of
 * models, APs and SSIDs back into the model table and the AP table.
 */
#include "ac_sql_ap.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ac_ratelimit.h"
#include "ac_sql.h"
#include "ac_sql_ap_text.h"

// Writes an AP's basic and SSID rows to the database and rebuilds the in-memory model and AP
// tables from it at start-up. Each writer holds db while it counts the AP's rows, then inserts
// with bound statements or updates with composed text. The sqlap helpers below them run the
// statements, print failures and keep the thread's first failure for take_failure. The load goes
// through models, basic rows and SSID rows in that order, since an SSID row is attached to the
// record its basic row created. It succeeds only if no row was skipped and the expected and loaded
// SSID counts agree.
int g_ap_ssid_num = 0;
// SSID rows actually attached during the load, to be compared with g_ap_ssid_num, which grows by
// get_ssid_len for each basic row. An AP expected to have 8 SSIDs but stored with 7 makes the
// totals differ and the load fail.
int g_real_ssid_num = 0;

/* ---- Statement composition ---- */

namespace sqlap {

// The result is the apmac key of both tables, so rows are found again only while each statement
// formats the address the same way. The 18 bytes hold six two-digit groups, five separators and
// the terminator.
std::string mac_text(const uint8_t *mac)
{
    char buf[18];
    snprintf(buf, sizeof(buf), MAC_FMT, MAC_ARG(mac));
    return buf;
}

// Prepares bytes for use between single quotes in a composed statement. The length is cut to the
// field first, so a wrong length cannot read past the source.
std::string quote(const void *text, size_t len, size_t field)
{
    if (len > field)
        len = field;
    std::string out(AC_SQL_QUOTED_SIZE(len), '\0');
    encode_sql_ssid(static_cast<const char *>(text), static_cast<int>(len), out.data());
    // The buffer is sized ahead of the encoding and may be longer than the result; cutting at the
    // terminator makes size() match the text.
    out.resize(strlen(out.c_str()));
    return out;
}

// For fields without a stored length. The text ends at its first zero byte or at the end of the
// field, so a completely filled field needs no terminator.
std::string quote_text(const void *text, size_t field)
{
    return quote(text, strnlen(static_cast<const char *>(text), field), field);
}

// Formats in two passes: the first only measures, the second writes. For "ap_type=%d" with 12 the
// measure is 10, the string gets 10 characters, and the second pass writes 11 bytes, the last
// being the terminator. A formatting error gives an empty string.
std::string fmt(const char *f, ...)
{
    va_list ap;
    va_start(ap, f);
    va_list ap2;
    // The first vsnprintf uses up its argument list, so the second pass needs a copy made
    // beforehand.
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        vsnprintf(out.data(), out.size() + 1, f, ap2);
    va_end(ap2);
    return out;
}

// Length stored with the AP's name: a nonzero length is cut to the field, a zero length is
// measured from the text. A record holding "lobby" with length 0 is therefore stored with length
// 5.
uint8_t apname_row_len(const CONFIG_APNAME &an)
{
    if (an.ap_name_length != 0)
        return an.ap_name_length > sizeof(an.ap_name) ? sizeof(an.ap_name) : an.ap_name_length;
    return static_cast<uint8_t>(strnlen(reinterpret_cast<const char *>(an.ap_name), sizeof(an.ap_name)));
}

// Reads four bytes as one signed integer in the machine's byte order, through memcpy because the
// source may be unaligned. On a little-endian machine the bytes 10, 0, 0, 200 become -939524086.
// col_addr does the reverse, so both must change together.
int addr_int(const uint8_t *a)
{
    int32_t v;
    memcpy(&v, a, sizeof(v));
    return v;
}

namespace {

// The first failed statement of this thread since the last take_failure. Being per thread, it does
// not mix up the results of writers running at the same time.
thread_local int t_first_failure = SQLITE_OK;

// Takes over err and frees it, so callers must not free it after this call. fail_fmt is used as a
// printf format and has to take an int and then a string.
void print_fail(const char *fn, int line, const char *fail_fmt, int rc, char *err, ac_ratelimit *lines = nullptr)
{
    // Recorded before the rate limit is asked, so a failure whose line is suppressed still reaches
    // take_failure. Later failures do not replace the first.
    if (t_first_failure == SQLITE_OK)
        t_first_failure = rc;
    unsigned held = 0;
    if (!lines || ac_ratelimit_allow(lines, &held)) {
        if (held)
            AC_ERR("%u lines like the next suppressed\n", held);
        AC_ERR_AT(fn, line, "");
        printf(fail_fmt, rc, err ? err : "");
    }
    sqlite3_free(err);
}

} // namespace

// Reading also clears. A caller that wants the outcome of a group of statements calls this once
// before them to drop an older failure, and once after them.
int take_failure(void)
{
    int rc = t_first_failure;
    t_first_failure = SQLITE_OK;
    return rc;
}

// Runs composed text that returns no rows. The error text is released on both paths: by print_fail
// after a failure, here otherwise.
int run(const std::string &sql, const char *fn, int line, const char *fail_fmt, ac_ratelimit *lines)
{
    char *err = nullptr;
    int rc = ac_sql_exec(db, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        print_fail(fn, line, fail_fmt, rc, err, lines);
        return rc;
    }
    sqlite3_free(err);
    return rc;
}

// The bound counterpart of run. The statement stays prepared on the connection, so sql should be
// constant text; if bind returns anything but SQLITE_OK, the statement is not stepped and the
// failure is printed and recorded.
int run_bound(const char *sql, const std::function<int(sqlite3_stmt *)> &bind, const char *fn, int line,
              const char *fail_fmt)
{
    char *err = nullptr;
    int rc = ac_sql_run_bound(db, sql, bind, &err);
    if (rc != SQLITE_OK) {
        print_fail(fn, line, fail_fmt, rc, err);
        return rc;
    }
    sqlite3_free(err);
    return rc;
}

int count_bound(const char *sql, const char *text, int *n, const char *fn, int line, const char *fail_fmt)
{
    *n = 0;
    char *err = nullptr;
    // Binding without a copy is enough here, because text outlives the call and ac_sql_run_bound
    // clears the bindings before it returns.
    int rc = ac_sql_run_bound(
        db, sql, [&](sqlite3_stmt *st) { return sqlite3_bind_text(st, 1, text, -1, SQLITE_STATIC); }, &err,
        [&](sqlite3_stmt *st) { *n = sqlite3_column_int(st, 0); });
    if (rc != SQLITE_OK) {
        *n = 0;
        print_fail(fn, line, fail_fmt, rc, err);
        return rc;
    }
    sqlite3_free(err);
    return rc;
}

// Binds at most the smaller of len and field, and stops at the first zero byte: "abc" padded to 32
// bytes is bound as 3. SQLite keeps only the pointer, so the memory must stay unchanged until the
// statement has run.
int bind_field(sqlite3_stmt *st, int i, const void *text, size_t len, size_t field)
{
    const char *t = static_cast<const char *>(text);
    return sqlite3_bind_text(st, i, t, static_cast<int>(strnlen(t, len < field ? len : field)),
                             SQLITE_STATIC);
}

// Counts with composed text, and unlike count_bound passes a rate limiter on to the failure line.
// A failure sets *n to 0, so only the return value tells it from a real zero.
int count(const std::string &sql, int *n, const char *fn, int line, const char *fail_fmt, ac_ratelimit *lines)
{
    char *err = nullptr;
    int rc = ac_sql_count(db, sql.c_str(), n, &err);
    if (rc != SQLITE_OK) {
        *n = 0;
        print_fail(fn, line, fail_fmt, rc, err, lines);
        return rc;
    }
    sqlite3_free(err);
    return rc;
}

} // namespace sqlap

using sqlap::fmt;
using sqlap::quote;
using sqlap::quote_text;

namespace {

/* Column readers of the load: a NULL column reads as 0 or "". Numbers were
 * written with "%d"; they go back through a 64-bit read so that no value
 * overflows, and are then cut to the field's width. */
long long col_num(const char *v)
{
    // An unsigned 4294967295 written with "%d" is stored as -1; it is read as -1 here, and the
    // caller's cast to uint32_t gives 4294967295 again. Text that does not start with a number
    // reads as 0.
    return v ? strtoll(v, nullptr, 10) : 0;
}

/* Copies a column's text into a fixed field of `field` bytes (cleared
 * first; the text is cut to the field). */
void col_text(uint8_t *dst, size_t field, const char *v)
{
    memset(dst, 0, field);
    // Text that fills the whole field leaves no terminator, so readers of these fields must go by
    // the field size or a stored length.
    if (v)
        memcpy(dst, v, strnlen(v, field));
}

// Undoes addr_int: the stored number is laid back as four bytes in the machine's byte order, so
// dst needs room for four. A NULL column gives four zero bytes.
void col_addr(uint8_t *dst, const char *v)
{
    int32_t n = static_cast<int32_t>(col_num(v));
    memcpy(dst, &n, sizeof(n));
}

// Keeps a stored length within its field, so later copies by that length stay inside it:
// capped(40, 32) is 32, capped(5, 32) is 5.
uint8_t capped(uint8_t len, uint8_t max)
{
    return len > max ? max : len;
}

// SSID ids 0 to 7 belong to radio 0, ids from 8 up to radio 1. The result indexes the rf and
// rf_names arrays, so it must agree with the band index taken from RF_basic_setting.
int ssid_radio(unsigned ssid_id)
{
    return ssid_id >= 8 ? 1 : 0;
}

/* Rows of the start-up load that were damaged and skipped. */
int s_skipped_rows = 0;

// A skip lets the load go on with the next row, but the raised count makes
// load_apconfig_from_flash return an error at the end.
void skipped_row(const char *table, const char *key)
{
    AC_ERR("damaged row of %s (%s) skipped\n", table, key ? key : "NULL");
    s_skipped_rows++;
}

/* The row's MAC text read into mac; false (reported) for NULL or not a MAC. */
bool row_mac(const char *text, uint8_t *mac)
{
    // SQLite hands a NULL column over as a null pointer, which must be ruled out before the text
    // is parsed.
    return text && ethaddr_aton(text, mac) != nullptr;
}

} // namespace

/* ---- Counts ---- */

int query_apbasic_exist(const char *mac_text)
{
    if (!mac_text)
        return 0;
    int n = 0;
    // A count that fails leaves n at 0 and so looks like an AP without a row; the failure itself
    // is kept for take_failure.
    sqlap::count_bound("select count(*) from " AP_BASIC_TABLE " where apmac=?", mac_text, &n, __func__,
                       __LINE__, "insert error ret=%d,errmsg=%s\n");
    return n;
}

int query_apssid_exist(const char *mac_text)
{
    if (!mac_text)
        return 0;
    int n = 0;
    // Gives the number of SSID rows of the AP, not just whether there are some. As with the basic
    // row, a failed count reads as 0.
    sqlap::count_bound("select count(*) from " AP_SSID_TABLE " where apmac=?", mac_text, &n, __func__,
                       __LINE__, "insert error ret=%d,errmsg=%s\n");
    return n;
}

int query_ap_type_exist(int ap_type)
{
    /* Asked at every discovery request of a learned model, anyone's: the
     * line of a store that keeps failing is limited. */
    static ac_ratelimit s_lines;
    int n = 0;
    // Goes through count rather than count_bound because only count passes the limiter on.
    sqlap::count(fmt("select count(*) from %s where ap_type=%d ", AP_PRODUCT_TABLE, ap_type), &n,
                 __func__, __LINE__, "select ap_type error ret=%d,errmsg=%s\n", &s_lines);
    return n;
}

/* ---- Row writers ---- */

namespace {

/* An AP's first rows, statements prepared once and bound per row. */
const char kInsertBasicRow[] =
    "insert into " AP_BASIC_TABLE " values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
#ifdef AC_CLOUD_EDITION
    "?," /* router_ip */
#endif
    "?,?,?,?)";
// One placeholder per ap_ssid column. No column names are given, so the placeholders, the bind
// calls in sqlite_add_apssid, the S_ positions and the table itself must keep the same number and
// order.
const char kInsertSsidRow[] =
    "insert into " AP_SSID_TABLE " values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// A savepoint also works inside a transaction that is already open, where a plain begin would
// fail. The three statements must use the same savepoint name.
const char kSavepoint[] = "savepoint ap_ssid_rows";
const char kRollbackToSavepoint[] = "rollback to ap_ssid_rows";
const char kReleaseSavepoint[] = "release ap_ssid_rows";

// ac_sql_run_bound refuses an empty bind function, so statements without parameters pass this one.
int no_values(sqlite3_stmt *)
{
    return SQLITE_OK;
}

} // namespace


// Writes the AP's single ap_basic row, updating it when the MAC is already stored and inserting it
// otherwise. A missing pointer returns AC_RET_NULL_POINTER; a failed statement or lack of memory
// returns AC_RET_ERROR. info_basic is not const because its lengths are corrected in place.
ac_ret sqlite_add_apbasic(const uint8_t *mac,
#ifdef AC_CLOUD_EDITION
                          const uint8_t *router_ip,
#endif
                          CONFIG_BASIC *info_basic,
                          const CONFIG_SCHED_REBOOT *info_reboot, const CONFIG_ALARM *info_alarm,
                          const CONFIG_ALARM_EVENT *info_event, const uint8_t *reboot_name,
                          const uint8_t *alarm_name, uint16_t ap_type, uint8_t status,
                          const uint8_t *config_version, const uint8_t *pass_name,
                          const uint8_t *wl_deploy_name, const uint8_t *qvlan_name,
                          uint32_t product_id, const uint8_t *product_name)
{
    if (!info_basic) {
        AC_ERR("\n");
        return AC_RET_NULL_POINTER;
    }
#ifdef AC_CLOUD_EDITION
    if (!router_ip) {
        AC_ERR("the address the AP was heard from is missing\n");
        return AC_RET_NULL_POINTER;
    }
#endif
    if (!mac || !info_reboot || !info_alarm || !info_event || !reboot_name || !alarm_name ||
        !config_version || !pass_name || !wl_deploy_name || !qvlan_name || !product_name) {
        AC_ERR("a MAC, setting or name of the AP is missing\n");
        return AC_RET_NULL_POINTER;
    }
    try {
        CONFIG_APNAME &an = info_basic->apname;
        CONFIG_VERSION &ver = info_basic->version;
        // The caller's record is changed here, so an oversized name or version length is corrected
        // in memory as well as in the row.
        an.ap_name_length = capped(an.ap_name_length, sizeof(an.ap_name));
        ver.version_length = capped(ver.version_length, sizeof(ver.version));
        const CONFIG_IP &ip = info_basic->ip;

        // Worked out once before the branch, so update and insert store the same name length.
        const uint8_t apname_len = sqlap::apname_row_len(an);
        std::string mtext = sqlap::mac_text(mac);

        // The helpers called below take the same hold again on this thread. Keeping it from the
        // count to the write stops another thread from adding the same AP in between.
        ac_sql_hold hold(db); /* the count decides between update and insert */
        std::string sql;
        if (query_apbasic_exist(mtext.c_str()) > 0) {
            // Texts placed between quotes in the composed update go through quote or quote_text
            // first. The insert below binds the raw bytes and needs no quoting.
            std::string apname = quote(an.ap_name, apname_len, sizeof(an.ap_name));
            std::string version = quote(ver.version, ver.version_length, sizeof(ver.version));
            std::string rname = quote_text(reboot_name, AP_POLICY_NAME_LEN);
            std::string aname = quote_text(alarm_name, AP_POLICY_NAME_LEN);
            std::string pname = quote_text(pass_name, AP_POLICY_NAME_LEN);
            std::string dname = quote_text(wl_deploy_name, AP_POLICY_NAME_LEN);
            std::string qname = quote_text(qvlan_name, AP_POLICY_NAME_LEN);
            std::string mail_name = quote(info_event->mailName, 32, 32);
            std::string mail_pwd = quote(info_event->mailPwd, 32, 32);
            std::string prod = quote(product_name, 32, 32);
            std::string cver = quote_text(config_version, 2);
            // Sets every column except the key apmac. Arguments follow the order of the format,
            // and unsigned values go in as int: a stream_limit of 3000000000 is stored as
            // -1294967296, and fill_record's cast turns it back.
            sql = fmt("update %s set ledstatus=%d,ipmode=%d,\t\t\tip=%d,mask=%d,gateway=%d,"
                      "hostdns=%d,dns =%d,apname ='%s',\t\t\tapname_len=%d,version='%s',"
                      "version_len=%d,reboot_en=%d,\t\t\treboot_type=%d,time=%d,alarm_switch=%d,"
                      "\t\t\thostnum_limit=%d,stream_limit=%d,mailEnable=%d,\t\t\tmailName='%s',"
                      "mailPwd='%s',mailInterTime=%d,\t\t\tpcEnable=%d,pcIpAddr=%d,"
                      "reboot_name='%s',alarm_name='%s',\t\t\taptype=%d,status=%d,"
                      "config_version='%s',pass_name='%s',"
#ifdef AC_CLOUD_EDITION
                      "router_ip=%d,"
#endif
                      "wl_deploy_name ='%s',\t\t\tqvlan_name = "
                      "'%s',product_id=%d,product_name='%s' where apmac='%s'",
                      AP_BASIC_TABLE, info_basic->led_status, ip.mode, sqlap::addr_int(ip.ip),
                      sqlap::addr_int(ip.mask), sqlap::addr_int(ip.gateway),
                      sqlap::addr_int(ip.hostdns), sqlap::addr_int(ip.dns), apname.c_str(),
                      apname_len, version.c_str(), ver.version_length,
                      info_reboot->reboot_en, info_reboot->reboot_type, info_reboot->time,
                      info_alarm->alarm_switch, info_alarm->hostnum_limit,
                      static_cast<int>(info_alarm->stream_limit), info_event->mailEnable,
                      mail_name.c_str(), mail_pwd.c_str(), info_event->mailInterTime,
                      info_event->pcEnable, static_cast<int>(info_event->pcIpAddr), rname.c_str(),
                      aname.c_str(), ap_type, status, cver.c_str(), pname.c_str(),
#ifdef AC_CLOUD_EDITION
                      sqlap::addr_int(router_ip),
#endif
                      dname.c_str(),
                      qname.c_str(), static_cast<int>(product_id), prod.c_str(), mtext.c_str());
        } else {
            // The insert runs and returns within this branch; only the update leaves its text in
            // sql for the shared run further down.
            int rc = sqlap::run_bound(
                kInsertBasicRow,
                [&](sqlite3_stmt *st) {
                    // The calls carry no parameter index, so their order alone decides the column.
                    // It has to follow the B_ positions, and a call left out or added shifts the
                    // values after it.
                    sqlap::binder b{st};
                    b.text(mtext.c_str(), mtext.size(), mtext.size());
                    b.num(info_basic->led_status);
                    b.num(ip.mode);
                    b.num(sqlap::addr_int(ip.ip));
                    b.num(sqlap::addr_int(ip.mask));
                    b.num(sqlap::addr_int(ip.gateway));
                    b.num(sqlap::addr_int(ip.hostdns));
                    b.num(sqlap::addr_int(ip.dns));
                    b.text(an.ap_name, apname_len, sizeof(an.ap_name));
                    b.num(apname_len);
                    b.text(ver.version, ver.version_length, sizeof(ver.version));
                    b.num(ver.version_length);
                    b.num(info_reboot->reboot_en);
                    b.num(info_reboot->reboot_type);
                    b.num(info_reboot->time);
                    b.num(info_alarm->alarm_switch);
                    b.num(info_alarm->hostnum_limit);
                    b.num(static_cast<int>(info_alarm->stream_limit));
                    b.num(info_event->mailEnable);
                    b.text(info_event->mailName, 32, 32);
                    b.text(info_event->mailPwd, 32, 32);
                    b.num(info_event->mailInterTime);
                    b.num(info_event->pcEnable);
                    b.num(static_cast<int>(info_event->pcIpAddr));
                    b.text(reboot_name, AP_POLICY_NAME_LEN, AP_POLICY_NAME_LEN);
                    b.text(alarm_name, AP_POLICY_NAME_LEN, AP_POLICY_NAME_LEN);
                    b.num(ap_type);
                    b.num(status);
                    b.text(config_version, 2, 2);
                    b.text(pass_name, AP_POLICY_NAME_LEN, AP_POLICY_NAME_LEN);
#ifdef AC_CLOUD_EDITION
                    // Compiled in together with the extra placeholder and B_ROUTER_IP; all of them
                    // sit between pass_name and wl_deploy_name.
                    b.num(sqlap::addr_int(router_ip));
#endif
                    b.text(wl_deploy_name, AP_POLICY_NAME_LEN, AP_POLICY_NAME_LEN);
                    b.text(qvlan_name, AP_POLICY_NAME_LEN, AP_POLICY_NAME_LEN);
                    b.num(static_cast<int>(product_id));
                    b.text(product_name, 32, 32);
                    return b.rc;
                },
                __func__, __LINE__, "insert error ret=%d,errmsg=%s\n");
            return rc == SQLITE_OK ? AC_RET_OK : AC_RET_ERROR;
        }
        /* A failed write is reported to the caller: the writer must not take
         * the AP's rows for written in full when they are not. */
        if (SQLAP_RUN(sql, "insert error ret=%d,errmsg=%s\n") != SQLITE_OK)
            return AC_RET_ERROR;
    } catch (const std::bad_alloc &) {
        // Building the strings can run out of memory. It is turned into an error return here, and
        // the hold has been released by the unwinding.
        perror("malloc");
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Writes one ap_ssid row per entry of list_wl. The values of an SSID's radio are repeated in each
// of its rows. wl_basic_names is indexed by SSID id and rf_names by radio; lengths in the list
// entries are corrected in place.
ac_ret sqlite_add_apssid(const uint8_t *mac, struct list_node *list_wl, struct list_node *list_rf,
                         const uint8_t (*wl_basic_names)[AP_POLICY_NAME_LEN],
                         const uint8_t (*rf_names)[AP_POLICY_NAME_LEN])
{
    if (!mac || !list_wl || !list_rf || !wl_basic_names || !rf_names) {
        AC_ERR("the MAC, a list or the policy names of the AP are missing\n");
        return AC_RET_NULL_POINTER;
    }
    /* The values of each radio; a later record of a band replaces an
     * earlier one, a band without a record reads as zeros. */
    CONFIG_WL_RF rf[AP_RF_MAX];
    memset(rf, 0, sizeof(rf));
    struct list_node *pos;
    list_for_each(pos, list_rf) {
        const CONFIG_WL_RF &r = list_entry(pos, struct config_wl_rf_list, list)->wl_rf;
        // The masked band bit serves directly as the array index, so it must stay below AP_RF_MAX
        // and number the radios as ssid_radio does.
        rf[r.RF_basic_setting & RF_BAND_BIT] = r;
    }
    try {
        std::string mtext = sqlap::mac_text(mac);
        std::string rf_name[AP_RF_MAX] = {quote(rf_names[0], AP_POLICY_NAME_LEN, AP_POLICY_NAME_LEN),
                                          quote(rf_names[1], AP_POLICY_NAME_LEN, AP_POLICY_NAME_LEN)};

        ac_sql_hold hold(db); /* the count decides between insert and updates */
        // A single existing row switches the whole AP to updates. An update for an SSID id without
        // a row matches nothing and still succeeds, which is why a partial first insert must not
        // remain.
        bool insert = query_apssid_exist(mtext.c_str()) == 0;
        /* The new rows go in all together or not at all, as one statement
         * would: a half-inserted AP would later only be updated. */
        bool inserted_ok = true;
        if (insert && list_empty(list_wl)) {
            /* An insert of no rows is the statement's own error, as ever. */
            SQLAP_RUN(fmt("insert into %s values ", AP_SSID_TABLE), "insert error,ret=%d,errmsg=%s\n");
            return AC_RET_ERROR;
        }
        // Opened before the first row so that all the inserts can be undone together. If it fails,
        // nothing has been written yet and there is nothing to roll back.
        if (insert && sqlap::run_bound(kSavepoint, no_values, __func__, __LINE__,
                                       "insert error,ret=%d,errmsg=%s\n") != SQLITE_OK)
            return AC_RET_ERROR;
        list_for_each(pos, list_wl) {
            CONFIG_WL_BASIC &wl = list_entry(pos, struct config_wl_basic_list, list)->wl_basic;
            struct config_key &key = wl.wlSecure.wpapsk_secure_mode.key;
            wl.ssid.ssid_length = capped(wl.ssid.ssid_length, sizeof(wl.ssid.ssid));
            key.key_length = capped(key.key_length, sizeof(key.key));

            // SSID id 3 takes its radio values from rf[0], id 9 from rf[1].
            const int radio = ssid_radio(wl.ssid_id);
            const CONFIG_WL_RF &r = rf[radio];
            int key_time = sqlap::addr_int(wl.wlSecure.wpapsk_secure_mode.key_time);
            if (insert) {
                const uint8_t *rf_text = rf_names[radio];
                // An id of AP_SSID_MAX or more has no slot in the name array, so its row gets an
                // empty policy name instead of a read past the end.
                const uint8_t *wl_text = wl.ssid_id < AP_SSID_MAX ? wl_basic_names[wl.ssid_id] : nullptr;
                int rc = sqlap::run_bound(
                    kInsertSsidRow,
                    [&](sqlite3_stmt *st) {
                        sqlap::binder b{st};
                        b.text(mtext.c_str(), mtext.size(), mtext.size());
                        b.num(wl.ssid_id);
                        b.num(wl.wl_basic_set);
                        b.num(wl.client_number);
                        // Stored as a signed 16-bit number, as the update does with %hd: VLAN
                        // 40000 becomes -25536, and the load's cast to uint16_t restores 40000.
                        b.num(static_cast<short>(wl.vlan_id));
                        b.text(wl.ssid.ssid, wl.ssid.ssid_length, sizeof(wl.ssid.ssid));
                        b.num(wl.ssid.ssid_length);
                        b.num(wl.wlSecure.secure_mode);
                        b.num(wl.wlSecure.wpapsk_secure_mode.auth_type);
                        b.text(key.key, key.key_length, sizeof(key.key));
                        b.num(key.key_length);
                        b.num(key_time);
                        b.num(radio);
                        b.num(r.RF_basic_setting);
                        b.num(r.expand_channel);
                        b.num(r.country_code);
                        b.num(r.network_mode);
                        b.num(r.bandwidth);
                        b.num(r.TXpower);
                        b.num(r.channel);
                        // Derived from wl_basic_set, so it must be written along with it. The load
                        // takes wl_basic_set back and does not read this column.
                        b.num(wl.wl_basic_set & WL_BASIC_EN_BIT);
                        b.num(r.rssi);
                        b.num(r.interface_mode);
                        b.num(r.sta_timeout);
                        b.num(r.lan_num);
                        b.num(r.lan0_vlanid);
                        b.num(r.lan1_vlanid);
                        b.num(r.lan2_vlanid);
                        b.text(r.qvlan_truck_port, sizeof(r.qvlan_truck_port), sizeof(r.qvlan_truck_port));
                        if (wl_text)
                            b.text(wl_text, AP_POLICY_NAME_LEN, AP_POLICY_NAME_LEN);
                        else
                            b.text("", 0, 0);
                        b.text(rf_text, AP_POLICY_NAME_LEN, AP_POLICY_NAME_LEN);
                        return b.rc;
                    },
                    __func__, __LINE__, "insert error,ret=%d,errmsg=%s\n");
                // The loop carries on after a failed row, so failures of later rows are printed
                // too; the rollback then removes the rows that did go in.
                if (rc != SQLITE_OK)
                    inserted_ok = false;
            } else {
                std::string ssid = quote(wl.ssid.ssid, wl.ssid.ssid_length, sizeof(wl.ssid.ssid));
                std::string keyq = quote(key.key, key.key_length, sizeof(key.key));
                std::string port = quote_text(r.qvlan_truck_port, sizeof(r.qvlan_truck_port));
                std::string wl_name = wl.ssid_id < AP_SSID_MAX
                                          ? quote(wl_basic_names[wl.ssid_id], AP_POLICY_NAME_LEN,
                                                  AP_POLICY_NAME_LEN)
                                          : std::string();
                // The radio part is formatted separately and goes into the update through its %s.
                // It holds only numbers and needs no quoting.
                std::string block =
                    fmt("radio=%d,RF_basic_setting=%d,expand_channel=%d,country_code=%d\t\t,"
                        "network_mode=%d,bandwidth=%d,TXpower=%d,channel=%d",
                        radio, r.RF_basic_setting, r.expand_channel, r.country_code,
                        r.network_mode, r.bandwidth, r.TXpower, r.channel);
                std::string sql = fmt("update %s set ", AP_SSID_TABLE) +
                      fmt("wl_basic_set=%d,client_number=%d,vlan_id=%hd \t\t\t\t\t,ssid='%s',"
                          "ssid_length=%d,secure_mode=%d,auth_type=%d,key='%s',key_length=%d "
                          "\t\t\t\t\t,key_time=%d,%s,ssid_en=%d,rssi=%d,interface_mode=%d,"
                          "sta_timeout=%d \t\t\t\t\t,lan_num=%d,lan0_vlanid=%d,lan1_vlanid=%d,"
                          "lan2_vlanid=%d,qvlan_truck_port='%s' \t\t\t\t\t,wl_basic_name='%s',"
                          "wl_rf_name='%s' where apmac='%s' and ssid_id=%d",
                          wl.wl_basic_set, wl.client_number, static_cast<short>(wl.vlan_id),
                          ssid.c_str(), wl.ssid.ssid_length, wl.wlSecure.secure_mode,
                          wl.wlSecure.wpapsk_secure_mode.auth_type, keyq.c_str(), key.key_length,
                          key_time, block.c_str(), wl.wl_basic_set & WL_BASIC_EN_BIT, r.rssi,
                          r.interface_mode, r.sta_timeout, r.lan_num, r.lan0_vlanid,
                          r.lan1_vlanid, r.lan2_vlanid, port.c_str(), wl_name.c_str(),
                          rf_name[radio].c_str(), mtext.c_str(), wl.ssid_id);
                // A failed update does not stop the loop, so the remaining SSIDs are still tried,
                // and it does not change this function's return value.
                SQLAP_RUN(sql, "update error,ret=%d,errmsg=%s\n");
            }
        }
        if (insert) {
            // Rolling back to the savepoint undoes the inserted rows but leaves the savepoint
            // itself open, so the release below has to follow in this case too.
            if (!inserted_ok)
                sqlap::run_bound(kRollbackToSavepoint, no_values, __func__, __LINE__,
                                 "insert error,ret=%d,errmsg=%s\n");
            // The release stands first in the condition so that it runs whether or not the rows
            // went in. A failed release counts as a failed insert.
            if (sqlap::run_bound(kReleaseSavepoint, no_values, __func__, __LINE__,
                                 "insert error,ret=%d,errmsg=%s\n") != SQLITE_OK ||
                !inserted_ok)
                return AC_RET_ERROR;
        }
    } catch (const std::bad_alloc &) {
        perror("malloc");
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

/* ---- Start-up load ---- */

int load_ap_product_callback(void *, int ncol, char **values, char **)
{
    // The column count is checked before values is indexed. Returning 1 makes SQLite abort the
    // whole query, which fails this load step; returning 0 moves on to the next row.
    if (ncol != AP_PRODUCT_TABLE_COL_LEN) {
        AC_ERR("ap_type column=%d,MAX_LEN=%d", ncol, AP_PRODUCT_TABLE_COL_LEN);
        return 1;
    }
    /* A damaged row is skipped: the other models, and every AP, still load. */
    const long long type = col_num(values[0]);
    // The range is checked on the 64-bit value before it is cut to 16 bits; otherwise 65537 would
    // pass as model 1. Text that is not a number reads as 0 and is rejected as well.
    if (!values[0] || type <= 0 || type >= AP_PRODUCT_MAX) {
        AC_ERR("load ap_type error, ap_type=%lld\n", type);
        skipped_row(AP_PRODUCT_TABLE, values[0]);
        return 0;
    }
    const uint16_t ap_type = static_cast<uint16_t>(type);
    PRODUCT_AP &p = g_ap_product[ap_type];
    // One byte longer than the field and zeroed, so a name that fills the field still ends in a
    // terminator for the %s below.
    char name[sizeof(p.ap_name) + 1] = {0};
    if (values[1])
        memcpy(name, values[1], strnlen(values[1], sizeof(p.ap_name)));
    col_text(p.ap_name, sizeof(p.ap_name), values[1]);
    /* The path is cut to fit the field, its terminator included. */
    char image[sizeof(name) + 16];
    // A model named "ap1" gets "/var/ap1_image". The fixed parts take 11 characters, so the 16
    // spare bytes hold the longest name with them.
    snprintf(image, sizeof(image), "/var/%s_image", name);
    memset(p.image_name, 0, sizeof(p.image_name));
    memcpy(p.image_name, image, strnlen(image, sizeof(p.image_name) - 1));
    p.product_id = static_cast<uint32_t>(col_num(values[2]));
    /* The counts size other modules' per-SSID and per-radio arrays: keep
     * them within the model table's limits whatever the file holds. */
    p.ssid_num_24g = capped(static_cast<uint8_t>(col_num(values[3])), AP_SSID_24G_MAX);
    p.ssid_num_5g = capped(static_cast<uint8_t>(col_num(values[4])), AP_SSID_5G_MAX);
    p.rf_num = capped(static_cast<uint8_t>(col_num(values[5])), AP_RF_MAX);
    p.flag_old_crc = static_cast<uint8_t>(col_num(values[6]));
    p.ap_type = ap_type;
    // Reached only by rows that passed the checks, after the model's entry has been filled.
    ap_product_mark_stored(ap_type);
    return 0;
}

namespace {

/* ap_basic columns, in order. */
enum {
    // Positions in the row that "select *" delivers, so the order must be that of the table's
    // columns and of the bind calls in sqlite_add_apbasic.
    B_APMAC, B_LEDSTATUS, B_IPMODE, B_IP, B_MASK, B_GATEWAY, B_HOSTDNS, B_DNS, B_APNAME,
    B_APNAME_LEN, B_VERSION, B_VERSION_LEN, B_REBOOT_EN, B_REBOOT_TYPE, B_TIME, B_ALARM_SWITCH,
    B_HOSTNUM_LIMIT, B_STREAM_LIMIT, B_MAIL_ENABLE, B_MAIL_NAME, B_MAIL_PWD, B_MAIL_INTER_TIME,
    B_PC_ENABLE, B_PC_IP_ADDR, B_REBOOT_NAME, B_ALARM_NAME, B_APTYPE, B_STATUS, B_CONFIG_VERSION,
    B_PASS_NAME,
#ifdef AC_CLOUD_EDITION
    B_ROUTER_IP, /* the cloud edition's address the AP was last heard from */
#endif
    B_WL_DEPLOY_NAME, B_QVLAN_NAME, B_PRODUCT_ID, B_PRODUCT_NAME, B_COLS
};
// Catches an added or missing column at compile time, but not two columns that changed places.
static_assert(B_COLS == AP_BASIC_TABLE_COL_LEN);

/* ap_ssid columns, in order. */
enum {
    // S_RADIO and S_SSID_EN are written but not read back: the load derives the radio from the
    // SSID id and keeps the enable bit inside wl_basic_set.
    S_APMAC, S_SSID_ID, S_WL_BASIC_SET, S_CLIENT_NUMBER, S_VLAN_ID, S_SSID, S_SSID_LENGTH,
    S_SECURE_MODE, S_AUTH_TYPE, S_KEY, S_KEY_LENGTH, S_KEY_TIME, S_RADIO, S_RF_BASIC_SETTING,
    S_EXPAND_CHANNEL, S_COUNTRY_CODE, S_NETWORK_MODE, S_BANDWIDTH, S_TXPOWER, S_CHANNEL, S_SSID_EN,
    S_RSSI, S_INTERFACE_MODE, S_STA_TIMEOUT, S_LAN_NUM, S_LAN0_VLANID, S_LAN1_VLANID,
    S_LAN2_VLANID, S_QVLAN_TRUCK_PORT, S_WL_BASIC_NAME, S_WL_RF_NAME, S_COLS
};
static_assert(S_COLS == AP_WL_SSID_TABLE_COL_LEN);

// The caller must hold g_apconfig_mutex, and should use the returned record only while holding it.
// Null means that no record has this MAC.
APCONFIG *find_locked(const uint8_t *mac) REQUIRES(g_apconfig_mutex)
{
    return apconfig_hnode_find(mac, apconfig_hash_func(mac));
}

// Fills a freshly allocated record from one ap_basic row; the caller has already set its MAC.
// Numbers are cut to the width of their field, and text is cut to the field's size.
void fill_record(APCONFIG *n, char **v)
{
    CONFIG_BASIC &b = n->info_basic;
    b.led_status = static_cast<uint8_t>(col_num(v[B_LEDSTATUS]));
    b.ip.mode = static_cast<uint8_t>(col_num(v[B_IPMODE]));
    col_addr(b.ip.ip, v[B_IP]);
    col_addr(b.ip.mask, v[B_MASK]);
    col_addr(b.ip.gateway, v[B_GATEWAY]);
    col_addr(b.ip.hostdns, v[B_HOSTDNS]);
    col_addr(b.ip.dns, v[B_DNS]);
    col_text(b.apname.ap_name, sizeof(b.apname.ap_name), v[B_APNAME]);
    // The length has its own column and may disagree with the text, so it is capped to the field
    // rather than taken as stored.
    b.apname.ap_name_length =
        capped(static_cast<uint8_t>(col_num(v[B_APNAME_LEN])), sizeof(b.apname.ap_name));
    col_text(b.version.version, sizeof(b.version.version), v[B_VERSION]);
    b.version.version_length =
        capped(static_cast<uint8_t>(col_num(v[B_VERSION_LEN])), sizeof(b.version.version));

    n->info_reboot.reboot_en = static_cast<uint8_t>(col_num(v[B_REBOOT_EN]));
    n->info_reboot.reboot_type = static_cast<uint8_t>(col_num(v[B_REBOOT_TYPE]));
    n->info_reboot.time = static_cast<uint16_t>(col_num(v[B_TIME]));
    n->info_alarm.alarm_switch = static_cast<uint8_t>(col_num(v[B_ALARM_SWITCH]));
    n->info_alarm.hostnum_limit = static_cast<uint8_t>(col_num(v[B_HOSTNUM_LIMIT]));
    n->info_alarm.stream_limit = static_cast<uint32_t>(col_num(v[B_STREAM_LIMIT]));

    CONFIG_ALARM_EVENT &e = n->info_event;
    e.mailEnable = static_cast<uint8_t>(col_num(v[B_MAIL_ENABLE]));
    col_text(e.mailName, 32, v[B_MAIL_NAME]);
    col_text(e.mailPwd, 32, v[B_MAIL_PWD]);
    e.mailInterTime = static_cast<uint16_t>(col_num(v[B_MAIL_INTER_TIME]));
    e.pcEnable = static_cast<uint8_t>(col_num(v[B_PC_ENABLE]));
    e.pcIpAddr = static_cast<uint32_t>(col_num(v[B_PC_IP_ADDR]));

    col_text(n->p_reboot_name, AP_POLICY_NAME_LEN, v[B_REBOOT_NAME]);
    col_text(n->p_alarm_name, AP_POLICY_NAME_LEN, v[B_ALARM_NAME]);
    n->ap_type = static_cast<uint16_t>(col_num(v[B_APTYPE]));
    n->status = AP_LINK_DOWN; /* the stored status is not believed: it joins again */
    col_text(n->AP_config_version, sizeof(n->AP_config_version), v[B_CONFIG_VERSION]);
    col_text(n->p_pass_name, AP_POLICY_NAME_LEN, v[B_PASS_NAME]);
#ifdef AC_CLOUD_EDITION
    /* The AP is addressed where it was last heard from until it speaks
     * again; its port is learnt only from its next packet. */
    col_addr(n->ip, v[B_ROUTER_IP]);
    n->port = 0;
#endif
    // A NULL here leaves the field as apconfig_alloc set it, whereas col_text on its own would
    // clear it. The same goes for the name below.
    if (v[B_WL_DEPLOY_NAME])
        col_text(n->p_wl_deploy_name, AP_POLICY_NAME_LEN, v[B_WL_DEPLOY_NAME]);
    if (v[B_QVLAN_NAME])
        col_text(n->p_qvlan_name, AP_POLICY_NAME_LEN, v[B_QVLAN_NAME]);
    n->product_id = static_cast<uint32_t>(col_num(v[B_PRODUCT_ID]));
    col_text(n->product_name, sizeof(n->product_name), v[B_PRODUCT_NAME]);
}

} // namespace

int load_apconfig_basic_callback(void *, int ncol, char **values, char **)
{
    // Runs once per row while load_apconfig_from_flash holds g_apconfig_mutex, which the lookups,
    // deletes and inserts below depend on.
    if (ncol != AP_BASIC_TABLE_COL_LEN) {
        AC_ERR("n_column:%d,AP_BASIC_TABLE_COL_LEN:%d\n", ncol, AP_BASIC_TABLE_COL_LEN);
        return 1;
    }
    uint8_t mac[6] = {0};
    if (!row_mac(values[B_APMAC], mac)) {
        skipped_row(AP_BASIC_TABLE, values[B_APMAC]);
        return 0;
    }

    /* A later row of the same AP replaces the earlier. */
    if (find_locked(mac))
        apconfig_mib_node_del_locked(mac);

    // Lack of memory ends the load with 1, unlike a damaged row, which is only skipped.
    APCONFIG *n = apconfig_alloc();
    if (!n) {
        AC_ERR("malloc failed");
        return 1;
    }
    memcpy(n->ethaddr, mac, sizeof(mac));
    fill_record(n, values);
    // Called last because it gets nothing but the record, which must already carry its MAC to be
    // placed and its settings to be used.
    apconfig_hnode_add(n);
    // Adds the number of SSID rows this model should have; load_apconfig_from_flash compares the
    // sum with the rows that were attached.
    g_ap_ssid_num += get_ssid_len(n->ap_type);
    return 0;
}

int load_apconfig_wl_basic_callback(void *, int ncol, char **v, char **)
{
    if (ncol != AP_WL_SSID_TABLE_COL_LEN) {
        AC_ERR("n_column:%d,AP_WL_SSID_TABLE_COL_LEN:%d", ncol, AP_WL_SSID_TABLE_COL_LEN);
        return 1;
    }
    uint8_t mac[6] = {0};
    const long long ssid_id = col_num(v[S_SSID_ID]);
    // A NULL id is refused explicitly, because col_num would read it as 0, which is a valid id.
    // The range is checked before the cut to 8 bits, where 256 would turn into 0.
    if (!row_mac(v[S_APMAC], mac) || !v[S_SSID_ID] || ssid_id < 0 || ssid_id >= AP_SSID_MAX) {
        skipped_row(AP_SSID_TABLE, v[S_APMAC]);
        return 0;
    }

    // The record must already exist, so the basic rows have to be loaded first. An SSID row whose
    // AP has no basic row is skipped and counted.
    APCONFIG *rec = find_locked(mac);
    if (!rec) {
        AC_ERR("load ap rf error\n");
        skipped_row(AP_SSID_TABLE, v[S_APMAC]);
        return 0;
    }
    struct config_wl_basic_list *wn = wlconfig_alloc();
    if (!wn) {
        AC_ERR("wl basic config malloc error\n");
        return 1;
    }
    CONFIG_WL_BASIC &wl = wn->wl_basic;
    memset(&wl, 0, sizeof(wl));
    wl.ssid_id = static_cast<uint8_t>(ssid_id);
    wl.wl_basic_set = static_cast<uint8_t>(col_num(v[S_WL_BASIC_SET]));
    wl.client_number = static_cast<uint8_t>(col_num(v[S_CLIENT_NUMBER]));
    wl.vlan_id = static_cast<uint16_t>(col_num(v[S_VLAN_ID]));
    col_text(wl.ssid.ssid, sizeof(wl.ssid.ssid), v[S_SSID]);
    wl.ssid.ssid_length = capped(static_cast<uint8_t>(col_num(v[S_SSID_LENGTH])), sizeof(wl.ssid.ssid));
    wl.wlSecure.secure_mode = static_cast<uint8_t>(col_num(v[S_SECURE_MODE]));
    struct wpapsk_auth &auth = wl.wlSecure.wpapsk_secure_mode;
    auth.auth_type = static_cast<uint8_t>(col_num(v[S_AUTH_TYPE]));
    col_text(auth.key.key, sizeof(auth.key.key), v[S_KEY]);
    auth.key.key_length = capped(static_cast<uint8_t>(col_num(v[S_KEY_LENGTH])), sizeof(auth.key.key));
    col_addr(auth.key_time, v[S_KEY_TIME]);
    list_add(&wn->list, &rec->list_wl);
    // Counts attached rows only; skipped ones are missing from the total.
    g_real_ssid_num++;

    // Every SSID row repeats its radio's values, so only the first id of each band, 0 or 8,
    // creates the radio record. Rows 0 to 7 thus give one record, and a band whose first row is
    // absent gets none.
    if (wl.ssid_id == 0 || wl.ssid_id == 8) {
        struct config_wl_rf_list *rn = rfconfig_alloc();
        if (!rn) {
            AC_ERR("wl rf config malloc error\n");
            return 1;
        }
        CONFIG_WL_RF &r = rn->wl_rf;
        memset(&r, 0, sizeof(r));
        r.RF_basic_setting = static_cast<uint8_t>(col_num(v[S_RF_BASIC_SETTING]));
        r.expand_channel = static_cast<uint8_t>(col_num(v[S_EXPAND_CHANNEL]));
        r.country_code = static_cast<uint8_t>(col_num(v[S_COUNTRY_CODE]));
        r.network_mode = static_cast<uint8_t>(col_num(v[S_NETWORK_MODE]));
        r.bandwidth = static_cast<uint8_t>(col_num(v[S_BANDWIDTH]));
        r.TXpower = static_cast<uint8_t>(col_num(v[S_TXPOWER]));
        r.channel = static_cast<uint8_t>(col_num(v[S_CHANNEL]));
        r.rssi = static_cast<uint8_t>(col_num(v[S_RSSI]));
        r.interface_mode = static_cast<uint8_t>(col_num(v[S_INTERFACE_MODE]));
        if (v[S_STA_TIMEOUT])
            r.sta_timeout = static_cast<uint8_t>(col_num(v[S_STA_TIMEOUT]));
        r.lan_num = static_cast<uint16_t>(col_num(v[S_LAN_NUM]));
        r.lan0_vlanid = static_cast<uint16_t>(col_num(v[S_LAN0_VLANID]));
        r.lan1_vlanid = static_cast<uint16_t>(col_num(v[S_LAN1_VLANID]));
        r.lan2_vlanid = static_cast<uint16_t>(col_num(v[S_LAN2_VLANID]));
        col_text(r.qvlan_truck_port, sizeof(r.qvlan_truck_port), v[S_QVLAN_TRUCK_PORT]);
        list_add(&rn->list, &rec->list_rf);
    }
    if (wl.ssid_id < AP_SSID_MAX && v[S_WL_BASIC_NAME])
        col_text(rec->p_wl_basic_policy_name[wl.ssid_id], AP_POLICY_NAME_LEN, v[S_WL_BASIC_NAME]);
    // The radio's policy name is repeated on each row of its band, so the last row with a non-NULL
    // name decides it.
    if (v[S_WL_RF_NAME])
        col_text(rec->p_wl_rf_policy_name[ssid_radio(wl.ssid_id)], AP_POLICY_NAME_LEN,
                 v[S_WL_RF_NAME]);
    return 0;
}

namespace {

// Feeds each row of a table to cb. A callback that returns nonzero surfaces here as SQLITE_ABORT
// and becomes AC_RET_ERROR. The fixed text takes 14 of the 64 bytes, leaving 49 for the table name
// besides the terminator.
int load_step(const char *table, ac_sql_row_cb cb, const char *what, const char *fn, int line)
{
    char sql[64];
    snprintf(sql, sizeof(sql), "select * from %s", table);
    char *err = nullptr;
    int rc = ac_sql_exec(db, sql, cb, nullptr, &err);
    if (rc != SQLITE_OK) {
        AC_ERR_AT(fn, line, "%s,Error code:%d,Reason:%s\n", what, rc, err ? err : "");
        sqlite3_free(err);
        return AC_RET_ERROR;
    }
    sqlite3_free(err);
    return AC_RET_OK;
}

} // namespace

// Fills the model table only, so load_apconfig_from_flash runs it before it takes
// g_apconfig_mutex.
int load_apconfig_ap_product(void)
{
    return load_step(AP_PRODUCT_TABLE, load_ap_product_callback, "load_apconfig_ap_product error",
                     __func__, __LINE__);
}

// Creates the AP records and needs g_apconfig_mutex held by the caller, since its row callback
// works on the AP table without locking.
int load_apconfig_basic(void)
{
    return load_step(AP_BASIC_TABLE, load_apconfig_basic_callback,
                     "load apconfig of basic error", __func__, __LINE__);
}

// Attaches SSIDs and radios to the records made by load_apconfig_basic, so it has to run after
// that, under the same mutex. The total is printed even when the step failed.
int load_apconfig_wl_basic(void)
{
    int ret = load_step(AP_SSID_TABLE, load_apconfig_wl_basic_callback,
                        "load apconfig of wl basic error", __func__, __LINE__);
    printf("\n\n*************g_real_ssid_num:%d**************\n\n", g_real_ssid_num);
    return ret;
}

// Runs the load steps in order and stops at the first that fails. Nothing is removed here on an
// error: records loaded up to then are still in the tables when AC_RET_ERROR is returned.
int load_apconfig_from_flash(void)
{
    s_skipped_rows = 0;
    int ret = load_apconfig_ap_product();
    {
        /* The row callbacks fill the table under this hold (lock order:
         * DESIGN.md). */
        ac_lock_guard lock(g_apconfig_mutex);
        if (ret == 0)
            ret = load_apconfig_basic();
        if (ret == 0)
            ret = load_apconfig_wl_basic();
    }
    // Runs after the block above has released g_apconfig_mutex, and only if all the earlier steps
    // succeeded.
    if (ret == 0)
        ret = load_ap_portal_ad_config();
    if (ret != 0) {
        AC_ERR("");
    } else if (s_skipped_rows != 0) {
        AC_ERR("%d damaged rows skipped, the others loaded\n", s_skipped_rows);
    } else if (g_ap_ssid_num == g_real_ssid_num) {
        // The only successful way out: every step worked, no row was skipped and the SSID totals
        // agree. The other branches print their reason and fall through to the error return.
        return AC_RET_OK;
    } else {
        AC_ERR("%d,%d********\n", g_ap_ssid_num, g_real_ssid_num);
    }
    AC_ERR("load apconfig err,clear all\n");
    printf("*********************************don't delete it*******\n");
    return AC_RET_ERROR;
}
