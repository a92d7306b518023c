/*
 * Gives the change and AP-row tests a scratch root with real database files, a fully populated AP
 * record, and a way to read the files back. A global test environment creates the root and points
 * the dispatcher at the write queue; a test then calls fresh_db(), adds records, and drains the
 * queue to get them into the file. Reads use a short-lived connection separate from the library's,
 * so they see only what was committed. Paths come from the shared root, so none can be built
 * before the environment is set up.
 */
#include "change_test_util.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ac_mib_update.h"
#include "ac_sql.h"
#include "ac_sql_ap.h"

namespace chtest {

const Mac kMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

namespace {

actest::ScratchRoot *g_root = nullptr;
const char *const kApFile = "/mnt/l_brcmnand/Hrv_database.db";

// The root must be in AC_ROOT before the library opens anything.
class RootEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = new actest::ScratchRoot;
        ::setenv("AC_ROOT", g_root->dir().c_str(), 1);
        // Static, so the table outlives this call; queued changes reach the file only when a test
        // or the writer thread drains them.
        static const ac_mib_ops mib_ops = {sql_flash_queue_in, nullptr};
        ac_mib_set_ops(&mib_ops);
        apconfig_htable_init();
    }
    void TearDown() override
    {
        // The database is closed first, while the directory that holds it still exists.
        sqlite_exit();
        delete g_root;
        g_root = nullptr;
    }
};

// The initializer runs before main(), so linking this source in is enough to register the
// environment. GoogleTest owns and deletes the object.
[[maybe_unused]] ::testing::Environment *const g_env =
    ::testing::AddGlobalTestEnvironment(new RootEnv);

using Rows = std::vector<std::map<std::string, std::string>>;

// Called by sqlite3_exec once per row; a nonzero return would abort the statement. An SQL NULL
// becomes "<null>", which keeps it apart from the text 'NULL' that some columns store.
int collect(void *arg, int ncol, char **values, char **names)
{
    auto *rows = static_cast<Rows *>(arg);
    std::map<std::string, std::string> row;
    for (int i = 0; i < ncol; i++)
        row[names[i]] = values[i] ? values[i] : "<null>";
    rows->push_back(row);
    return 0;
}

Rows raw_rows(const std::string &sql)
{
    sqlite3 *h = nullptr;
    std::string p = root().path(kApFile);
    // Without SQLITE_OPEN_CREATE a missing file is an error here, not a new empty database.
    if (sqlite3_open_v2(p.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        throw std::runtime_error("cannot open " + p);
    }
    // Waits up to 60 s for a lock, since the writer thread may be in the middle of a transaction.
    sqlite3_busy_timeout(h, 60000);
    Rows rows;
    char *err = nullptr;
    int rc = sqlite3_exec(h, sql.c_str(), collect, &rows, &err);
    std::string e = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(h);
    if (rc != SQLITE_OK)
        throw std::runtime_error(sql + ": " + e);
    return rows;
}

// Fills a fixed field: zero padding after a short text, a cut after a long one. A text of `size`
// bytes or more leaves no terminating zero.
void set_text(uint8_t *dst, size_t size, const std::string &text)
{
    memset(dst, 0, size);
    memcpy(dst, text.data(), std::min(size, text.size()));
}

void set_addr(uint8_t *dst, uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    dst[0] = a;
    dst[1] = b;
    dst[2] = c;
    dst[3] = d;
}

void add_radio(APCONFIG *n, const CONFIG_WL_RF &rf)
{
    struct config_wl_rf_list *r = rfconfig_alloc();
    ASSERT_NE(r, nullptr);
    r->wl_rf = rf;
    list_add_tail(&r->list, &n->list_rf);
}

void add_ssid(APCONFIG *n, uint8_t id, uint8_t clients, uint16_t vlan, const std::string &ssid)
{
    struct config_wl_basic_list *w = wlconfig_alloc();
    ASSERT_NE(w, nullptr);
    CONFIG_WL_BASIC &b = w->wl_basic;
    memset(&b, 0, sizeof(b));
    b.ssid_id = id;
    b.wl_basic_set = 0x12; // enabled, plus a carried bit
    b.client_number = clients;
    b.vlan_id = vlan;
    set_text(b.ssid.ssid, sizeof(b.ssid.ssid), ssid);
    b.ssid.ssid_length = static_cast<uint8_t>(ssid.size());
    b.wlSecure.secure_mode = 3;
    b.wlSecure.wpapsk_secure_mode.auth_type = 2;
    std::string key = "key" + std::to_string(id);
    set_text(b.wlSecure.wpapsk_secure_mode.key.key, 64, key);
    b.wlSecure.wpapsk_secure_mode.key.key_length = static_cast<uint8_t>(key.size());
    set_addr(b.wlSecure.wpapsk_secure_mode.key_time, 1, 2, 3, id);
    list_add_tail(&w->list, &n->list_wl);
}

} // namespace

actest::ScratchRoot &root()
{
    if (!g_root)
        throw std::logic_error("scratch root not set up");
    return *g_root;
}

void remove_db()
{
    // Drained first, while the records that the entries refer to still exist and the database is
    // open. The files are unlinked only after the close; a journal left behind could be taken for
    // that of the next database.
    sql_flash_queue_out();
    apconfig_del_all();
    sqlite_exit();
    std::string p = root().path(kApFile);
    ::unlink(p.c_str());
    ::unlink((p + "-journal").c_str());
    ::unlink(root().path("/mnt/s_brcmnand/Hrv_database.db").c_str());
}

void fresh_db()
{
    remove_db();
    ASSERT_EQ(sqlite_init(), AC_RET_OK);
    ASSERT_EQ(sqlite_create_table(), AC_RET_OK);
}

// Takes no lock: the caller must hold g_apconfig_mutex for the call and for as long as it uses the
// pointer. Null when the AP is not in the table.
APCONFIG *find_locked(const Mac &mac)
{
    return apconfig_hnode_find(mac.data(), apconfig_hash_func(mac.data()));
}

void add_reference_ap(const Mac &mac)
{
    APCONFIG *n = apconfig_alloc();
    ASSERT_NE(n, nullptr);
    memcpy(n->ethaddr, mac.data(), 6);
    n->proto_vendor = 2;
    n->ap_type = 150;
    n->status = AP_LINK_UP;
    n->AP_config_version[0] = '3';
    n->product_id = 0x1234;
    set_text(n->product_name, 32, "PN-150");

    CONFIG_BASIC &b = n->info_basic;
    b.led_status = 1;
    b.ip.mode = 1;
    // On a little-endian host these bytes read as 0xFE00A8C0, or -33511232 as a signed 32-bit
    // value.
    set_addr(b.ip.ip, 192, 168, 0, 254); // stored as a negative integer
    set_addr(b.ip.mask, 255, 255, 255, 0);
    set_addr(b.ip.gateway, 192, 168, 0, 1);
    set_addr(b.ip.hostdns, 8, 8, 8, 8);
    set_addr(b.ip.dns, 8, 8, 4, 4);
    set_text(b.apname.ap_name, 32, "it's AP");
    // Set by hand, so it must change with the text above; the quote in that text exercises SQL
    // quoting.
    b.apname.ap_name_length = 7;
    set_text(b.version.version, 32, "V1.0");
    b.version.version_length = 4;

    n->info_reboot = {1, 2, 40000};
    n->info_alarm.alarm_switch = 1;
    n->info_alarm.hostnum_limit = 10;
    n->info_alarm.stream_limit = 5000;
    n->info_event.mailEnable = 1;
    set_text(n->info_event.mailName, 33, "m@x");
    set_text(n->info_event.mailPwd, 33, "p'w");
    n->info_event.mailInterTime = 30;
    n->info_event.pcEnable = 1;
    n->info_event.pcIpAddr = 0x0100a8c0;

    set_text(n->p_reboot_name, 32, "R1");
    set_text(n->p_alarm_name, 32, "A'1");
    set_text(n->p_pass_name, 32, "P1");
    set_text(n->p_wl_deploy_name, 32, "D1");
    set_text(n->p_qvlan_name, 32, "Q1");
    for (int id : {0, 1, 8, 9})
        set_text(n->p_wl_basic_policy_name[id], 32, "W" + std::to_string(id));
    set_text(n->p_wl_rf_policy_name[0], 32, "RF0");
    set_text(n->p_wl_rf_policy_name[1], 32, "RF1");

    CONFIG_WL_RF r0{};
    // Bit 0 is the radio number: 0x02 is radio 0 and 0x03 below is radio 1.
    r0.RF_basic_setting = 0x02;
    r0.expand_channel = 1;
    r0.country_code = 2;
    r0.network_mode = 3;
    r0.bandwidth = 4;
    r0.TXpower = 5;
    r0.channel = 6;
    r0.rssi = 70;
    r0.interface_mode = 1;
    r0.sta_timeout = 5;
    r0.lan_num = 3;
    r0.lan0_vlanid = 10;
    r0.lan1_vlanid = 11;
    r0.lan2_vlanid = 12;
    set_text(r0.qvlan_truck_port, 10, "1,2");
    CONFIG_WL_RF r1{};
    r1.RF_basic_setting = 0x03;
    r1.expand_channel = 0;
    r1.country_code = 2;
    r1.network_mode = 9;
    r1.bandwidth = 2;
    r1.TXpower = 20;
    r1.channel = 36;
    r1.rssi = 75;
    r1.interface_mode = 2;
    r1.sta_timeout = 6;
    r1.lan_num = 3;
    r1.lan0_vlanid = 20;
    r1.lan1_vlanid = 21;
    r1.lan2_vlanid = 22;
    set_text(r1.qvlan_truck_port, 10, "3");
    add_radio(n, r0);
    add_radio(n, r1);

    add_ssid(n, 0, 10, 100, "S0");
    add_ssid(n, 1, 11, 101, "O'Brien");
    add_ssid(n, 8, 18, 108, "S8");
    // 40000 would turn into -25536 if it passed through a signed 16-bit value, and the text would
    // end its literal and drop the table if pasted unquoted into a statement.
    add_ssid(n, 9, 19, 40000, "x'); drop table ap_basic;--");

    ac_lock_guard lock(g_apconfig_mutex);
    apconfig_hnode_add(n);
}

// An AP without rows gives an empty map. The SSID number is part of the key, so the order of the
// rows does not matter.
Snapshot snapshot(const Mac &mac)
{
    char text[18];
    snprintf(text, sizeof(text), MAC_FMT, MAC_ARG(mac));
    Snapshot s;
    for (const auto &row : raw_rows(std::string("select * from ap_basic where apmac='") + text + "'"))
        for (const auto &[k, v] : row)
            s["basic." + k] = v;
    for (const auto &row : raw_rows(std::string("select * from ap_ssid where apmac='") + text + "'"))
        for (const auto &[k, v] : row)
            s["ssid" + row.at("ssid_id") + "." + k] = v;
    return s;
}

// The first pass finds keys of `a` that are missing or different in `b`, the second those only in
// `b`. {x:1, y:2} against {x:1, y:3, z:4} gives {y, z}.
std::set<std::string> changed(const Snapshot &a, const Snapshot &b)
{
    std::set<std::string> out;
    for (const auto &[k, v] : a)
        if (!b.count(k) || b.at(k) != v)
            out.insert(k);
    for (const auto &[k, v] : b)
        if (!a.count(k))
            out.insert(k);
    return out;
}

void raw_exec(const std::string &sql)
{
    raw_rows(sql);
}

// Rows are maps sorted by column name, so begin() is the alphabetically first column, not the
// first one selected. Select a single column.
std::vector<std::string> raw_column(const std::string &sql)
{
    std::vector<std::string> out;
    for (const auto &row : raw_rows(sql))
        out.push_back(row.begin()->second);
    return out;
}

// Copies the entries under the queue's mutex and leaves them queued.
std::vector<std::pair<int, int>> queued()
{
    std::vector<std::pair<int, int>> out;
    ac_lock_guard lock(g_sql_flash_mutex);
    struct list_node *pos;
    list_for_each(pos, &g_sql_flash_queue) {
        auto *e = list_entry(pos, struct sql_flash_queue, list);
        out.emplace_back(e->type, e->index);
    }
    return out;
}

std::vector<uint8_t> field(const std::string &text, size_t size)
{
    std::vector<uint8_t> out(size, 0);
    memcpy(out.data(), text.data(), std::min(size, text.size()));
    return out;
}

} // namespace chtest

// The portal lists of the start-up load (not built).
int load_ap_portal_ad_config(void)
{
    return 0;
}
