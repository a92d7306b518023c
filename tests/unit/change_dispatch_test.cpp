// Change dispatcher and write queue, end to end on real database files:
// each change code alters exactly its record fields and, once the writer has
// drained the queue, exactly its columns.
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_mib_update.h"
#include "acwtp_upgrade.h"
#include "ac_sql_ap.h"
#include "change_bytes.h"
#include "change_test_util.h"
#include "acwtp_send.h"
#include "config_ap_type.h"
#include "acwtp_upgrade.h"

using namespace chtest;

// ---- Recording versions of neighbouring modules' services ----

namespace {
// Held by the recorder, the fixture and the status test while they touch g_upgrade_dels.
std::mutex g_rec_mutex;
std::vector<std::pair<Mac, uint16_t>> g_upgrade_dels;
} // namespace

// Notes the MAC and AP type of a removal request and reports success without touching a queue.
// SetUp registers it through ac_change_ops, which is how the status changes reach it.
int list_del_upgrade_mac(const uint8_t *ethaddr, uint16_t ap_type)
{
    std::lock_guard<std::mutex> lock(g_rec_mutex);
    Mac m;
    memcpy(m.data(), ethaddr, 6);
    g_upgrade_dels.emplace_back(m, ap_type);
    return 0;
}

// A few rows of the sender's code-to-message table.
uint16_t get_configap_msgtype(uint16_t code)
{
    // Only the low byte selects a row, so a sub-option in the high byte makes no difference. In
    // the result the low byte is the message type and the high byte a sub-flag: 0x0410 is type 16
    // with flag 4, 0x0210 is type 16 with flag 2.
    switch (code & 0xff) {
    case 3:
        return 0x0207;
    case 44:
        return 0x0210;
    case 46:
        return 0x0410;
    case 50:
        return 26;
    case 57:
        return 25;
    default:
        return 0;
    }
}

namespace {

// Packs the main code below its sub-option: code(4, 64) gives 4 | 64 << 8 = 0x4004.
uint16_t code(uint8_t low, uint8_t high = 0)
{
    return static_cast<uint16_t>(low | (high << 8));
}

using Keys = std::set<std::string>;

// Crosses ids with columns, so {8, 9} and {"channel"} give "ssid8.channel" and "ssid9.channel".
// The names must match the keys of snapshot().
Keys for_ssids(std::initializer_list<int> ids, std::initializer_list<const char *> cols)
{
    Keys out;
    for (int id : ids)
        for (const char *c : cols)
            out.insert("ssid" + std::to_string(id) + "." + c);
    return out;
}

Keys basic(std::initializer_list<const char *> cols)
{
    Keys out;
    for (const char *c : cols)
        out.insert(std::string("basic.") + c);
    return out;
}

// Takes the first set by value, so the caller's set is left as it was.
Keys join(Keys a, const Keys &b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// Columns filled from the ten bytes of a radio entry, in the same order. They are stored on SSID
// rows, so a change to one radio is expected on the rows of its SSIDs.
const std::initializer_list<const char *> kRadioCols = {
    "RF_basic_setting", "expand_channel", "country_code", "network_mode", "bandwidth",
    "TXpower",          "channel",        "rssi",         "interface_mode", "sta_timeout"};

// One change and its full expected effect: what it queues and which columns differ once the queue
// is drained.
struct Case {
    const char *name;
    uint16_t code;
    Bytes data;
    std::vector<std::pair<int, int>> queue; // (kind, index)
    // Compared for equality, so an unexpected extra column fails just like a missing one.
    Keys changed;
    Snapshot values; // a few of the new values
};

// Gives every test a new database holding one reference AP, already written in full, with an empty
// queue and no recorded removals.
class ChangeDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so the pointer that is registered stays valid after SetUp returns.
        static const ac_change_ops change_ops = {list_del_upgrade_mac}; // the recording one above
        ac_change_set_ops(&change_ops);
        fresh_db();
        add_reference_ap();
        // Written in full once, so that every later entry is a partial write.
        ASSERT_EQ(sql_flash_queue_in(CONFIG_SQL_ADD_AP, 0, kMac.data()), 0);
        sql_flash_queue_out();
        // Confirms that the full write went through; the column checks in the tests rely on later
        // writes being partial.
        with_record(kMac, [](APCONFIG *n) { EXPECT_EQ(n->sql_flag, 1); });
        // Cleared last, so removals recorded by an earlier test or during setup do not count.
        std::lock_guard<std::mutex> lock(g_rec_mutex);
        g_upgrade_dels.clear();
    }
    void TearDown() override { remove_db(); }
};

// Builds the block of 12 names of 32 bytes that precedes the counts, indexed by SSID id: slot 9
// starts at byte 288. Slots not given stay zero. The index is not checked, so it must be 0 to 11.
Bytes name_block(std::initializer_list<std::pair<int, const char *>> slots)
{
    Bytes out(384, 0);
    for (const auto &[i, t] : slots) {
        Bytes n = text(t, 32);
        std::copy(n.begin(), n.end(), out.begin() + 32 * i);
    }
    return out;
}

// These two must agree with what the reference AP already holds, because the cases expect only the
// fields they alter to show up as changed. The quote and the SQL text in the names must reach the
// database as plain data, and VLAN 40000 does not fit a signed 16-bit number.
const Ssid kSsid1{1, 0x12, 11, 101, "O'Brien", 3, 2, "key1", {1, 2, 3, 1}};
const Ssid kSsid9{9, 0x12, 19, 40000, "x'); drop table ap_basic;--", 3, 2, "key9", {1, 2, 3, 9}};

// Builds the table afresh on each call. Radio 0 shows up on the rows of SSIDs 0 and 1, radio 1 on
// those of SSIDs 8 and 9.
std::vector<Case> cases()
{
    // The new name has 5 letters instead of 7, so ssid_length has to change along with ssid. In
    // the same way the 6-letter key below replaces one of 4 letters and moves key_length.
    Ssid s1_new = kSsid1;
    s1_new.clients = 99;
    s1_new.ssid = "S1new";
    Ssid s1_key = kSsid1;
    s1_key.clients = 55;
    s1_key.key = "newkey";
    // Sent with filler 0x77 behind the id and set bytes. If the change read any further, the
    // filler would appear in columns the case does not list. Set byte 0x10 is the 16 expected in
    // wl_basic_set.
    Ssid s8_off{8, 0x10, 0, 0, "", 0, 0, "", {}};

    // 1 + 33 + 33 + 1 + 2 + 2 + 4 = 76 bytes. The last four go into the column as a number with
    // the low byte first: 0x0200a8c0 is 33597632.
    Bytes event = cat({{0}, text("n2", 33), text("p2", 33), {0}, u16(60), {0, 0},
                       {0xc0, 0xa8, 0x00, 0x02}});
    // A mode byte and five 4-byte addresses, 21 bytes in all. The first address is stored low byte
    // first, as 0x0200000a = 33554442.
    Bytes ip = {0, 10, 0, 0, 2, 255, 0, 0, 0, 10, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0};
    // In the one-radio change, 16 bytes of text and a 32-byte policy name follow this entry. The
    // name is stored when the text is exactly "set_rf_policy"; with "set_rf_policy2" just the
    // radio columns change.
    Bytes rf1 = rf_entry({0x01, 1, 3, 10, 3, 21, 40, 76, 3, 7});
    // Channel 255 means keep the current one, and the expand byte is then ignored too: 7 is sent,
    // yet neither column may change and the channel stays 36.
    Bytes rf1_keep = rf_entry({0x01, 7, 3, 10, 3, 21, 255, 76, 3, 7});
    // 22 bytes: two single bytes, five 16-bit numbers and 10 bytes of text. The last number, 32,
    // ends up in lan2_vlanid.
    Bytes qvlan = cat({{1, 0}, u16(5), u16(6), u16(30), u16(31), u16(32), text("9", 10)});

    // Multi-byte numbers in the data are low byte first: 0x10, 0x27 is 10000. Both SSID changes
    // carry the name block, but only sub-option 16 uses it, and only for SSIDs that have an entry:
    // N1 and N9 are stored while X0 is not. Disabling SSID 8 sends no radio entry and still alters
    // the radio setting on rows 8 and 9. A queued write may also change nothing, as with the SSID
    // policy name.
    return {
        {"reboot", code(4, 64), {0, 3, 0x10, 0x27}, {{CONFIG_SQL_REBOOT, 0}},
         basic({"reboot_en", "reboot_type", "time"}), {{"basic.time", "10000"}}},
        {"alarm", code(4, 128), {0, 20, 0, 0, 0x10, 0x27, 0, 0}, {{CONFIG_SQL_ALARM, 0}},
         basic({"alarm_switch", "hostnum_limit", "stream_limit"}), {{"basic.stream_limit", "10000"}}},
        {"led", code(4, 4), {0}, {{CONFIG_SQL_LED, 0}}, basic({"ledstatus"}), {}},
        {"advance, other sub-option", code(4, 8), Bytes(8, 0), {}, {}, {}},
        {"status", code(6), {AP_UPGRADING}, {{CONFIG_SQL_STATUS, 0}}, basic({"status"}),
         {{"basic.status", "4"}}},
        {"remark", code(10), cat({text("new'name", 32), {8}}), {{CONFIG_SQL_APNAME, 0}},
         basic({"apname", "apname_len"}), {{"basic.apname", "new'name"}}},
        {"reboot policy", code(13), text("R2", 32), {{CONFIG_SQL_REBOOT_NAME, 0}},
         basic({"reboot_name"}), {}},
        {"alarm policy", code(14), text("A2", 32), {{CONFIG_SQL_ALARM_NAME, 0}},
         basic({"alarm_name"}), {}},
        {"alarm event", code(15), event, {{CONFIG_SQL_ALARM_EVENT, 0}},
         basic({"mailEnable", "mailName", "mailPwd", "mailInterTime", "pcEnable", "pcIpAddr"}),
         {{"basic.mailPwd", "p2"}, {"basic.pcIpAddr", "33597632"}}},
        {"ip", code(18, 1), ip, {{CONFIG_SQL_IP, 0}},
         basic({"ipmode", "ip", "mask", "gateway", "hostdns", "dns"}), {{"basic.ip", "33554442"}}},
        {"ap name", code(18, 8), cat({text("n8", 32), {2}}), {{CONFIG_SQL_APNAME, 0}},
         basic({"apname", "apname_len"}), {}},
        {"one radio, set_rf_policy", code(18, 32),
         cat({rf1, text("set_rf_policy", 16), text("RF1b", 32)}), {{CONFIG_SQL_RF, 1}},
         join(for_ssids({8, 9}, kRadioCols), for_ssids({8, 9}, {"wl_rf_name"})),
         {{"ssid9.wl_rf_name", "RF1b"}, {"ssid9.channel", "40"}}},
        {"one radio, other text", code(18, 32), cat({rf1, text("set_rf_policy2", 16), text("RF1b", 32)}),
         {{CONFIG_SQL_RF, 1}}, for_ssids({8, 9}, kRadioCols), {}},
        {"one radio, channel 255 kept", code(18, 32), cat({rf1_keep, text("x", 16), text("", 32)}),
         {{CONFIG_SQL_RF, 1}},
         for_ssids({8, 9}, {"RF_basic_setting", "country_code", "network_mode", "bandwidth",
                            "TXpower", "rssi", "interface_mode", "sta_timeout"}),
         {{"ssid8.channel", "36"}}},
        {"radios and SSIDs", code(18, 2),
         cat({name_block({{1, "ignored"}}), {1, 1}, rf_entry({0x02, 1, 7, 3, 4, 5, 6, 70, 1, 5}),
              wl_entry(s1_new)}),
         {{CONFIG_SQL_WLRF, 0}},
         join(for_ssids({0, 1}, {"country_code"}),
              for_ssids({1}, {"client_number", "ssid", "ssid_length"})),
         {{"ssid1.ssid", "S1new"}, {"ssid1.wl_basic_name", "W1"}}},
        {"disabling SSID 8", code(18, 2), cat({name_block({}), {1, 0}, wl_entry(s8_off, 0x77)}),
         {{CONFIG_SQL_WLRF, 0}},
         join(for_ssids({8}, {"wl_basic_set", "ssid_en"}), for_ssids({8, 9}, {"RF_basic_setting"})),
         {{"ssid8.wl_basic_set", "16"}, {"ssid9.RF_basic_setting", "1"}}},
        {"SSIDs with policy names", code(18, 16),
         cat({name_block({{0, "X0"}, {1, "N1"}, {9, "N9"}}), {2}, wl_all_entry(s1_key),
              wl_all_entry(kSsid9)}),
         {{CONFIG_SQL_WLRF, 0}},
         join(for_ssids({1}, {"client_number", "key", "key_length", "wl_basic_name"}),
              for_ssids({9}, {"wl_basic_name"})),
         {{"ssid1.key", "newkey"}, {"ssid9.wl_basic_name", "N9"}, {"ssid0.wl_basic_name", "W0"}}},
        {"client limit of SSID 9", code(44), {9, 77}, {{CONFIG_SQL_CLI_LIMIT, 9}},
         for_ssids({9}, {"client_number"}), {{"ssid9.client_number", "77"}}},
        {"channel", code(45), {1, 3, 44}, {{CONFIG_SQL_CHANNEL, 1}},
         for_ssids({8, 9}, {"expand_channel", "channel"}), {{"ssid8.channel", "44"}}},
        {"password policy", code(46), text("P2", 32), {{CONFIG_SQL_PASSWORD_NAME, 0}},
         basic({"pass_name"}), {}},
        {"deployment policy", code(128), text("D2", 32), {{CONFIG_SQL_WL_DEPLOY_NAME, 0}},
         basic({"wl_deploy_name"}), {}},
        {"VLAN policy", code(141), text("Q2", 32), {{CONFIG_SQL_QVLAN_NAME, 0}},
         basic({"qvlan_name"}), {}},
        {"VLAN settings", code(143), qvlan, {{CONFIG_SQL_QVLAN, 0}},
         for_ssids({0, 1, 8, 9}, {"RF_basic_setting", "lan0_vlanid", "lan1_vlanid", "lan2_vlanid",
                                  "qvlan_truck_port"}),
         {{"ssid0.RF_basic_setting", "34"}, {"ssid9.lan2_vlanid", "32"}, {"ssid9.lan_num", "3"}}},
        {"SSID policy name", code(47), {3}, {{CONFIG_SQL_WL_POLICY_NAME, 3}}, {}, {}},
        {"resend failed", code(40), {0}, {{CONFIG_SQL_VERSION, 0}}, basic({"config_version"}),
         {{"basic.config_version", "1"}}},
    };
}

// Runs each case against its own database: snapshot, apply the change, check the queue, drain it,
// snapshot again and compare.
TEST_F(ChangeDb, EachChangeWritesExactlyItsColumns)
{
    bool first = true;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // GoogleTest has already called SetUp for the first case. After the last one TearDown runs
        // twice, here and from the framework, so remove_db() has to cope with a database that is
        // already gone.
        if (!first)
            SetUp();
        first = false;
        Snapshot before = snapshot();
        // Proves that the AP and its SSID rows are really there. Two empty snapshots would
        // otherwise agree and let a case that expects no change pass.
        ASSERT_TRUE(before.count("basic.apmac"));
        ASSERT_EQ(before.count("ssid9.apmac"), 1u);

        ASSERT_EQ(apconfig_mib_update(c.code, kMac.data(), c.data.data(), c.data.size()), 0);
        // Checked before draining, because sql_flash_queue_out() empties the queue.
        EXPECT_EQ(queued(), c.queue);
        sql_flash_queue_out();
        Snapshot after = snapshot();
        EXPECT_EQ(changed(before, after), c.changed);
        for (const auto &[k, v] : c.values)
            EXPECT_EQ(after[k], v) << k;
        TearDown();
    }
}

// These codes return 0 and alter at most the record in memory. Each temporary buffer lives until
// the end of its statement, which is long enough for the call.
TEST_F(ChangeDb, ChangesWithoutWriteOnlyTouchTheRecord)
{
    EXPECT_EQ(apconfig_mib_update(code(11), kMac.data(), Bytes{1, 42}.data()), 0);
    // SSID index 12 is accepted but stored nowhere: the loop below finds every entry other than 1
    // still 0.
    EXPECT_EQ(apconfig_mib_update(code(11), kMac.data(), Bytes{12, 43}.data()), 0);
    EXPECT_EQ(apconfig_mib_update(code(12), kMac.data(), Bytes{0x34, 0x12}.data()), 0);
    EXPECT_EQ(apconfig_mib_update(code(41), kMac.data(), Bytes{0}.data()), 0);
    EXPECT_EQ(apconfig_mib_update(code(39), kMac.data(), Bytes{'7'}.data()), 0);
    // A code the dispatcher does not know is not an error; it returns 0 and queues nothing.
    EXPECT_EQ(apconfig_mib_update(code(99), kMac.data(), Bytes{1, 2, 3}.data()), 0);
    EXPECT_TRUE(queued().empty());
    with_record(kMac, [](APCONFIG *n) {
        EXPECT_EQ(n->main_ssid_client[1], 42);
        for (int i = 0; i < AP_SSID_MAX; i++) {
            if (i != 1) {
                EXPECT_EQ(n->main_ssid_client[i], 0) << i;
            }
        }
        EXPECT_EQ(n->tag, 0x1234);
        EXPECT_EQ(n->restore, 1);
        EXPECT_EQ(n->AP_config_version[0], '7');
    });
    // The version is kept as text, so the character '7' is a version while a zero byte makes it
    // empty again.
    EXPECT_EQ(apconfig_mib_update(code(39), kMac.data(), Bytes{0}.data()), 0);
    with_record(kMac, [](APCONFIG *n) { EXPECT_EQ(n->AP_config_version[0], 0); });
}

// A configuration change to an AP that is offline and has no version yet must also set version "1"
// and queue that write, behind its own.
TEST_F(ChangeDb, OfflineApWithoutVersionGetsVersionOne)
{
    with_record(kMac, [](APCONFIG *n) {
        n->status = AP_LINK_DOWN;
        n->AP_config_version[0] = 0;
        n->AP_config_version[1] = 0;
    });
    // A status change does not raise the version.
    const uint8_t down = AP_LINK_DOWN;
    ASSERT_EQ(apconfig_mib_update(code(6), kMac.data(), &down), 0);
    EXPECT_EQ(queued(), (std::vector<std::pair<int, int>>{{CONFIG_SQL_STATUS, 0}}));
    // Drains the status entry so that the next queue check sees only what the following change
    // adds.
    sql_flash_queue_out();

    ASSERT_EQ(apconfig_mib_update(code(44), kMac.data(), Bytes{9, 5}.data()), 0);
    // The version entry carries the same index, 9, as the change that caused it.
    EXPECT_EQ(queued(),
              (std::vector<std::pair<int, int>>{{CONFIG_SQL_CLI_LIMIT, 9}, {CONFIG_SQL_VERSION, 9}}));
    with_record(kMac, [](APCONFIG *n) {
        EXPECT_EQ(n->AP_config_version[0], '1');
        EXPECT_EQ(n->AP_config_version[1], 0);
    });
    sql_flash_queue_out();
    Snapshot s = snapshot();
    EXPECT_EQ(s["basic.config_version"], "1");
    EXPECT_EQ(s["ssid9.client_number"], "5");

    // Online, the same change queues only its own write.
    with_record(kMac, [](APCONFIG *n) {
        n->status = AP_LINK_UP;
        n->AP_config_version[0] = 0;
    });
    ASSERT_EQ(apconfig_mib_update(code(44), kMac.data(), Bytes{9, 6}.data()), 0);
    EXPECT_EQ(queued(), (std::vector<std::pair<int, int>>{{CONFIG_SQL_CLI_LIMIT, 9}}));
}

// Refusal is the return value 255 with nothing queued. Null data is refused with or without a
// stated size.
TEST_F(ChangeDb, UnknownApAndNullDataAreRefused)
{
    const Mac other = {0x02, 0, 0, 0, 0, 1};
    const uint8_t led = 0;
    EXPECT_EQ(apconfig_mib_update(code(4, 4), other.data(), &led), 255);
    EXPECT_EQ(apconfig_mib_update(code(4, 4), kMac.data(), nullptr), 255);
    EXPECT_EQ(apconfig_mib_update(code(4, 4), kMac.data(), nullptr, 1), 255);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(get_ap_status(other.data()), 0);
    EXPECT_EQ(get_ap_status(kMac.data()), AP_LINK_UP);
}

// The record's bytes with those of its radio and SSID nodes.
Bytes record_image()
{
    Bytes out;
    with_record(kMac, [&](APCONFIG *n) {
        auto add = [&](const void *p, size_t len) {
            auto *b = static_cast<const uint8_t *>(p);
            out.insert(out.end(), b, b + len);
        };
        add(n, sizeof(*n));
        struct list_node *pos;
        list_for_each(pos, &n->list_rf) {
            // Takes the payload of each node and leaves out its list links.
            add(&list_entry(pos, struct config_wl_rf_list, list)->wl_rf, sizeof(CONFIG_WL_RF));
        }
        list_for_each(pos, &n->list_wl) {
            add(&list_entry(pos, struct config_wl_basic_list, list)->wl_basic,
                sizeof(CONFIG_WL_BASIC));
        }
    });
    return out;
}

// For each change, one byte less than it needs must be refused before anything is touched, and the
// exact size must be accepted.
TEST_F(ChangeDb, ShortDataIsRefusedPerChange)
{
    // Sizes written from the documented layouts.
    struct Need {
        uint16_t code;
        Bytes data; // exactly the size the change reads
    };
    // Most sizes are fixed. The two block changes depend on counts inside the data: 384 + 2 + 20 +
    // 110 = 516 bytes for the first and 384 + 1 + 236 = 621 for the second.
    std::vector<Need> needs = {
        {code(4, 64), Bytes(4, 1)},   {code(4, 128), Bytes(8, 1)}, {code(4, 4), Bytes(1, 1)},
        {code(6), Bytes(1, 1)},       {code(10), Bytes(33, 1)},    {code(11), Bytes(2, 1)},
        {code(12), Bytes(2, 1)},      {code(13), Bytes(32, 1)},    {code(14), Bytes(32, 1)},
        {code(15), Bytes(76, 1)},     {code(18, 1), Bytes(21, 1)}, {code(18, 8), Bytes(33, 1)},
        {code(18, 32), Bytes(58, 1)}, {code(39), Bytes(1, 1)},     {code(44), Bytes(2, 1)},
        {code(45), Bytes(3, 1)},      {code(46), Bytes(32, 1)},    {code(47), Bytes(1, 1)},
        {code(128), Bytes(32, 1)},    {code(141), Bytes(32, 1)},   {code(143), Bytes(22, 1)},
        // 384 + S + R + R x 10 + S x 110, with S = 1 and R = 2
        {code(18, 2), cat({Bytes(384, 0), {1, 2}, Bytes(20, 0), Bytes(110, 0)})},
        // 384 + S + S x 118, with S = 2
        {code(18, 16), cat({Bytes(384, 0), {2}, Bytes(236, 0)})},
    };
    for (const Need &n : needs) {
        SCOPED_TRACE(n.code);
        // The data is passed as well as its length because the counts in it decide the size.
        EXPECT_EQ(apconfig_mib_update_data_size(n.code, n.data.data(), n.data.size()),
                  static_cast<long>(n.data.size()));
        // Taken anew each time round, since the accepted call at the end of the previous round may
        // have altered the record.
        Bytes before = record_image();
        EXPECT_EQ(apconfig_mib_update(n.code, kMac.data(), n.data.data(), n.data.size() - 1), 255);
        // Comparing every byte also catches a change that stores some fields before it notices the
        // data is short.
        EXPECT_EQ(record_image(), before);
        EXPECT_TRUE(queued().empty());
        // The same data at full length succeeds, which shows that the missing byte alone caused
        // the refusal.
        EXPECT_EQ(apconfig_mib_update(n.code, kMac.data(), n.data.data(), n.data.size()), 0);
        // Leaves the queue empty for the check in the next round.
        sql_flash_queue_out();
    }
    // Too short even for the counts.
    Bytes head(385, 0);
    // 385 bytes hold the names and one of the two counts, so no size can be worked out and the
    // result is -1.
    EXPECT_EQ(apconfig_mib_update_data_size(code(18, 2), head.data(), head.size()), -1);
    EXPECT_EQ(apconfig_mib_update(code(18, 2), kMac.data(), head.data(), head.size()), 255);
    // Changes that read nothing accept empty data.
    for (uint16_t c : {code(40), code(41), code(4, 8), code(99)})
        EXPECT_EQ(apconfig_mib_update(c, kMac.data(), head.data(), 0), 0) << c;
}

// The effect of a status depends on the one before it, so the order of these calls matters: down
// is sent once from LINK_UP and once from the waiting state. The five changes must cause exactly
// two removals.
TEST_F(ChangeDb, StatusChangesLeaveTheUpgradeQueueWhenTheUpgradeFails)
{
    const uint8_t failed = AP_UPGRAD_FAILED, down = AP_LINK_DOWN, wait = AP_UPGRAD_RCV_WAIT,
                  up = AP_LINK_UP;
    ASSERT_EQ(apconfig_mib_update(code(6), kMac.data(), &down), 0); // from LINK_UP: stays queued
    ASSERT_EQ(apconfig_mib_update(code(6), kMac.data(), &failed), 0);
    ASSERT_EQ(apconfig_mib_update(code(6), kMac.data(), &wait), 0);
    ASSERT_EQ(apconfig_mib_update(code(6), kMac.data(), &down), 0);
    ASSERT_EQ(apconfig_mib_update(code(6), kMac.data(), &up), 0);
    std::lock_guard<std::mutex> lock(g_rec_mutex);
    ASSERT_EQ(g_upgrade_dels.size(), 2u);
    for (const auto &[m, t] : g_upgrade_dels) {
        EXPECT_EQ(m, kMac);
        // The removal has to name the reference AP's type, 150, along with its MAC.
        EXPECT_EQ(t, 150);
    }
}

// Of 70 addresses the first 64 are kept, 384 of the 420 bytes. The call returns 255 even when the
// list is stored, so here that value does not mean refusal.
TEST_F(ChangeDb, ClientListKeepsAtMost64)
{
    Bytes macs(70 * 6);
    for (size_t i = 0; i < macs.size(); i++)
        macs[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(apconfig_mib_update_client(kMac.data(), macs.data(), 70), 255);
    with_record(kMac, [&](APCONFIG *n) {
        EXPECT_EQ(n->info_client.num, 64);
        EXPECT_EQ(memcmp(n->info_client.online_client, macs.data(), 64 * 6), 0);
    });
    EXPECT_EQ(apconfig_mib_update_client(kMac.data(), macs.data(), 2), 255);
    with_record(kMac, [&](APCONFIG *n) {
        EXPECT_EQ(n->info_client.num, 2);
        // This byte held 12 from the longer list. Zero shows that a shorter list clears the old
        // entries behind it.
        EXPECT_EQ(n->info_client.online_client[2][0], 0);
    });
}

// An answer is awaited only if the AP's status allows it and its protocol knows the message. Code
// 50 maps to type 26, which protocol 2 knows and protocol 1 does not.
TEST_F(ChangeDb, MessageAwaitedOnlyFromOnlineApsThatKnowIt)
{
    struct Row {
        uint16_t proto;
        uint8_t status;
        uint16_t code;
        int expect;
    };
    const Row rows[] = {
        {2, AP_LINK_UP, 50, 1},         {1, AP_LINK_UP, 50, 0},  // type 26 > 23
        {1, AP_LINK_UP, 57, 0},         {1, AP_LINK_UP, 3, 1},   // 25 / 7
        {1, AP_LINK_UP, 46, 0},         {1, AP_LINK_UP, 44, 1},  // 16 with sub-flag 4 / 2
        {2, AP_LINK_UP, 46, 1},         {2, AP_LINK_DOWN, 3, 0},
        {2, AP_UPGRAD_SUCCESS, 3, 0},   {2, AP_UPGRADING, 3, 1},
    };
    for (const Row &r : rows) {
        // Sets both fields straight in the record, so each row is judged on its own and no status
        // change is dispatched or queued.
        with_record(kMac, [&](APCONFIG *n) {
            n->proto_vendor = r.proto;
            n->status = r.status;
        });
        EXPECT_EQ(get_ap_msged_condition(kMac.data(), r.code), r.expect)
            << "proto " << r.proto << " status " << int(r.status) << " code " << r.code;
    }
    const Mac other = {0x02, 0, 0, 0, 0, 1};
    EXPECT_EQ(get_ap_msged_condition(other.data(), 3), 0);
}

// Deletion drops the record at once and leaves the rows to the writer, which therefore has to
// remove them by MAC alone.
TEST_F(ChangeDb, DeletionRemovesRowsEvenWithoutRecord)
{
    ASSERT_EQ(apconfig_mib_node_del(kMac.data(), 1), 0u);
    EXPECT_EQ(queued(), (std::vector<std::pair<int, int>>{{CONFIG_SQL_DELETE_AP, 0}}));
    sql_flash_queue_out();
    EXPECT_TRUE(snapshot().empty());
    // An entry for an AP that has gone is dropped.
    ASSERT_EQ(sql_flash_queue_in(CONFIG_SQL_ADD_AP, 0, kMac.data()), 0);
    sql_flash_queue_out();
    EXPECT_TRUE(snapshot().empty());
}

// Calls the statement layer directly, without the queue. These kinds return AC_RET_OK and change
// no column, so that result does not prove that something was written.
TEST_F(ChangeDb, KindsTheStatementsDoNotCarryOutWriteNothing)
{
    Snapshot before = snapshot();
    uint8_t x[64] = {0};
    for (int t : {12, 13, 23, 18})
        EXPECT_EQ(sqlite_apconfig_update(t, kMac.data(), x), AC_RET_OK) << t;
    EXPECT_EQ(snapshot(), before);
}

} // namespace
