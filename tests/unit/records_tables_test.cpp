// Records copied out of the AP table for the web pages and the master AC,
// compared with bytes placed at the records' literal offsets; which APs each
// list takes; the caller's capacity; the per-AP copies.
#include "acwtp_records.h"

#include <algorithm>

#include "records_test_util.h"

using namespace rt;

namespace {

const Mac kMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// The defaults describe an AP that all four lists take. A test changes just the field whose effect
// it wants to see.
struct ApSetup {
    Mac mac = kMac;
    uint8_t status = AP_LINK_UP;
    // In the settings used here bit 0x01 marks a 5 GHz radio, 0x02 a radio that is on and 0x40 a
    // preferred one. So 0x41 is a 5 GHz radio that is off.
    uint8_t rf0_setting = 0x02;      // 2.4 GHz, on
    // An int, so that -1 can stand for a missing radio beside every possible setting byte.
    int rf1_setting = 0x43;          // 5 GHz, on, preferred; -1: no 5 GHz radio
    // False leaves the entry out of the list altogether, whereas ssid0_enabled false keeps it with
    // its setting at 0.
    bool ssid0 = true;
    bool ssid0_enabled = true;
    std::string name = "Lobby";
    // -1 takes the length of the name. Another value goes into the length byte as it is, even when
    // it does not fit the text.
    int name_len = -1;
};

// A two-radio AP of model kModel2Rf12 with SSIDs 0 "main", 1 "guest",
// 2 "off" (disabled), 8 "main-5g", 9 "x" (disabled).
void add_ap(const ApSetup &s)
{
    APCONFIG *n = apconfig_alloc();
    ASSERT_NE(n, nullptr);
    memcpy(n->ethaddr, s.mac.data(), 6);
    n->ap_type = kModel2Rf12;
    n->status = s.status;
    // Four different bytes, so a wrong byte order would show in the master AC record.
    n->time = 0x5F5E1000;
    memcpy(n->product_name, "TWO-RADIO-12", 12);
    n->info_basic.led_status = 1;
    // Copied by length, since the address contains a zero byte that would end a string copy after
    // 192.168.
    memcpy(n->info_basic.ip.ip, "\xC0\xA8\x00\x14", 4);
    memcpy(n->info_basic.apname.ap_name, s.name.data(), std::min<size_t>(s.name.size(), 32));
    n->info_basic.apname.ap_name_length = static_cast<uint8_t>(s.name_len < 0 ? s.name.size() : s.name_len);
    memcpy(n->info_basic.version.version, "V1.0.2", 6);
    n->info_basic.version.version_length = 6;
    // The two 2.4 GHz counts add up to 257, more than a byte can hold: a list that sums them shows
    // 1, one that copies them shows 7 and 250.
    n->main_ssid_client[0] = 7;
    n->main_ssid_client[1] = 250;
    n->main_ssid_client[8] = 3;
    n->main_ssid_client[9] = 4;
    strncpy(reinterpret_cast<char *>(n->p_reboot_name), "reboot-p", 32);
    strncpy(reinterpret_cast<char *>(n->p_alarm_name), "alarm-p", 32);
    strncpy(reinterpret_cast<char *>(n->p_pass_name), "pass-p", 32);
    strncpy(reinterpret_cast<char *>(n->p_wl_deploy_name), "deploy-p", 32);
    strncpy(reinterpret_cast<char *>(n->p_qvlan_name), "qvlan-p", 32);
    strncpy(reinterpret_cast<char *>(n->p_wl_basic_policy_name[0]), "ssid0-p", 32);
    strncpy(reinterpret_cast<char *>(n->p_wl_basic_policy_name[1]), "ssid1-p", 32);
    strncpy(reinterpret_cast<char *>(n->p_wl_rf_policy_name[0]), "rf24-p", 32);
    strncpy(reinterpret_cast<char *>(n->p_wl_rf_policy_name[1]), "rf5-p", 32);

    auto add_rf = [&](uint8_t setting, uint8_t channel, uint8_t tx, uint8_t rssi) {
        auto *rf = rfconfig_alloc();
        // The whole radio is compared byte by byte later, so the fields not set below need a known
        // value.
        memset(&rf->wl_rf, 0, sizeof(rf->wl_rf));
        rf->wl_rf.RF_basic_setting = setting;
        rf->wl_rf.country_code = 1;
        rf->wl_rf.bandwidth = 2;
        rf->wl_rf.channel = channel;
        rf->wl_rf.TXpower = tx;
        rf->wl_rf.rssi = rssi;
        rf->wl_rf.lan_num = 2;
        // Added at the tail, so the 2.4 GHz radio stays ahead of the 5 GHz one; the per-AP copy
        // later finds the 5 GHz radio at index 1.
        list_add_tail(&rf->list, &n->list_rf);
    };
    add_rf(s.rf0_setting, 6, 20, 70);
    if (s.rf1_setting >= 0)
        add_rf(static_cast<uint8_t>(s.rf1_setting), 149, 18, 60);

    auto add_wl = [&](const Bytes &entry) {
        auto *wl = wlconfig_alloc();
        memcpy(&wl->wl_basic, entry.data(), 110);
        list_add_tail(&wl->list, &n->list_wl);
    };
    if (s.ssid0)
        add_wl(ssid_entry(0, s.ssid0_enabled ? 0x02 : 0x00, 32, 1, "main"));
    add_wl(ssid_entry(1, 0x02, 16, 1, "guest"));
    add_wl(ssid_entry(2, 0x00, 8, 1, "off"));
    add_wl(ssid_entry(8, 0x02, 64, 1, "main-5g"));
    add_wl(ssid_entry(9, 0x00, 4, 1, "x"));

    // The finished record is inserted with the table's mutex held until the function returns.
    ac_lock_guard lock(g_apconfig_mutex);
    apconfig_hnode_add(n);
}

class Records : public ModelRows {};

// The expected bytes follow from 33-byte text slots: SSID 8 lies at 83 + 8 * 33 = 347, and the
// twelve slots end at 479. The slots of the disabled SSIDs 2 and 9 stay empty.
TEST_F(Records, ApListRecordBytes)
{
    add_ap({});
    // A second record is offered although there is one AP, to show that nothing is written behind
    // the last one filled.
    std::vector<AC_WTP_WTP_TABLE> out(2);
    memset(out.data(), 0, out.size() * sizeof(out[0]));
    int count = -1;
    EXPECT_EQ(apconfig_Traversal(out.data(), 2, &count), 1);
    EXPECT_EQ(count, 1);

    Bytes e(528, 0);
    put_str(e, 0, "TWO-RADIO-12");
    put_str(e, 33, "Lobby");
    put(e, 68, {192, 168, 0, 20});
    put(e, 72, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    put(e, 79, {1, 7, 32, 64});             // 7 + 250 mod 256; 3 + 4; SSID 0 and 8 limits
    put_str(e, 83, "main");
    put_str(e, 116, "guest");
    put_str(e, 347, "main-5g");             // SSID 8
    // Channel, TX power and rssi in pairs, 2.4 GHz before 5 GHz, followed by one more byte.
    put(e, 479, {6, 149, 20, 18, 70, 60, 1});
    put_str(e, 486, "V1.0.2");
    put(e, 518, {1, 1, 2, 1, 1, 8, 4, 2});
    EXPECT_EQ(as_bytes(&out[0], 528), e);
    EXPECT_EQ(as_bytes(&out[1], 528), Bytes(528, 0));
}

// A switched-off radio and a missing one look different here. The 2.4 GHz radio keeps channel 6,
// power 20 and rssi 70 although it is off, while the 5 GHz values are 0 because there is no radio
// to read them from.
TEST_F(Records, ApListWithRadioOffShowsMainSsidAndNoFiveGhzFieldsWithoutThatRadio)
{
    ApSetup s;
    s.rf0_setting = 0x00;      // 2.4 GHz off
    s.rf1_setting = -1;        // no 5 GHz radio
    s.ssid0_enabled = false;
    add_ap(s);
    AC_WTP_WTP_TABLE out;
    memset(&out, 0, sizeof(out));
    int count = 0;
    EXPECT_EQ(apconfig_Traversal(&out, 1, &count), 1);

    Bytes e(528, 0);
    put_str(e, 0, "TWO-RADIO-12");
    put_str(e, 33, "Lobby");
    put(e, 68, {192, 168, 0, 20});
    put(e, 72, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    // The 5 GHz client sum is 0 without that radio, although the record still counts 3 and 4
    // clients. The limits are shown regardless.
    put(e, 79, {1, 0, 32, 64});
    put_str(e, 83, "main");                 // disabled, but the radio is off
    put_str(e, 116, "guest");
    put_str(e, 347, "main-5g");
    put(e, 479, {6, 0, 20, 0, 70, 0, 0});
    put_str(e, 486, "V1.0.2");
    put(e, 518, {1, 1, 2, 0, 0, 8, 4, 2});
    EXPECT_EQ(as_bytes(&out, 528), e);
}

// The SSID slots start at 73, so SSID 8 lies at 73 + 264 = 337. Seven policy names follow at 472
// in steps of 33; of the SSID and radio policies just the first of each is included, not "ssid1-p"
// or "rf5-p".
TEST_F(Records, AdvancedSettingsRecordBytes)
{
    add_ap({});
    AC_WTP_ADVANCE_CONFIG out;
    memset(&out, 0, sizeof(out));
    int count = -1;
    EXPECT_EQ(apconfig_advance_obtain(&out, 1, &count), 0);
    EXPECT_EQ(count, 1);

    Bytes e(707, 0);
    put_str(e, 0, "TWO-RADIO-12");
    put_str(e, 33, "Lobby");
    put(e, 66, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    put_str(e, 73, "main");
    put_str(e, 106, "guest");
    put_str(e, 337, "main-5g");
    put(e, 469, {1, 0, 1});
    put_str(e, 472, "reboot-p");
    put_str(e, 505, "alarm-p");
    put_str(e, 538, "pass-p");
    put_str(e, 571, "deploy-p");
    put_str(e, 604, "qvlan-p");
    put_str(e, 637, "ssid0-p");
    put_str(e, 670, "rf24-p");
    put(e, 703, {0, 8, 4, 2});
    EXPECT_EQ(as_bytes(&out, 707), e);
}

TEST_F(Records, SsidOverviewRecordBytes)
{
    add_ap({});
    AC_WTP_Ssid_Cfg_t out;
    memset(&out, 0, sizeof(out));
    int count = -1;
    EXPECT_EQ(apconfig_ssid_scan_obtain(&out, 1, &count), 0u);
    EXPECT_EQ(count, 1);

    Bytes e(495, 0);
    put_str(e, 0, "TWO-RADIO-12");
    put_str(e, 33, "Lobby");
    put(e, 66, {6, 149});
    put(e, 68, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    put_str(e, 75, "main");
    put_str(e, 108, "guest");
    put_str(e, 339, "main-5g");
    // One count per SSID instead of sums, so 250 appears unchanged. The count of SSID 9 is copied
    // although that SSID is disabled, but its limit in the next line is 0.
    put(e, 471, {7, 250, 0, 0, 0, 0, 0, 0, 3, 4, 0, 0});
    put(e, 483, {32, 16, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0});
    EXPECT_EQ(as_bytes(&out, 495), e);

    // 2.4 GHz radio off, SSID 0 disabled: only the 5 GHz SSIDs are listed.
    apconfig_del_all();
    ApSetup s;
    s.rf0_setting = 0x00;
    // "guest" is enabled itself and still drops out, because its radio is off. The client counts
    // stay, while names, limits and the channel of the 2.4 GHz side become 0.
    s.ssid0_enabled = false;
    add_ap(s);
    memset(&out, 0, sizeof(out));
    EXPECT_EQ(apconfig_ssid_scan_obtain(&out, 1, &count), 0u);
    EXPECT_EQ(count, 1);
    Bytes e2(495, 0);
    put_str(e2, 0, "TWO-RADIO-12");
    put_str(e2, 33, "Lobby");
    put(e2, 66, {0, 149});
    put(e2, 68, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    put_str(e2, 339, "main-5g");
    put(e2, 471, {7, 250, 0, 0, 0, 0, 0, 0, 3, 4, 0, 0});
    // The limits start at 483, so that of SSID 8 lies at 491.
    put(e2, 491, {64});
    EXPECT_EQ(as_bytes(&out, 495), e2);
}

// This record is packed more tightly: the name at 12 takes 32 bytes without room for a terminator,
// and the client count follows directly at 44.
TEST_F(Records, MasterAcRecordBytes)
{
    add_ap({});
    CONFIG_REMOTE_AP out[2];
    memset(out, 0, sizeof(out));
    int count = -1;
    EXPECT_EQ(remote_ac_apconfig_collect(out, 2, &count), 0u);
    EXPECT_EQ(count, 1);

    Bytes e(82, 0);
    put(e, 0, {kModel2Rf12 & 0xFF, kModel2Rf12 >> 8});
    put(e, 2, {192, 168, 0, 20});
    put(e, 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    put_str(e, 12, "Lobby");
    // Clients and limit of SSID 0 alone: 7, not the sum of 1 that the AP list shows.
    put(e, 44, {7, 32});
    put_str(e, 46, "V1.0.2");
    // 0x5F5E1000 with its low byte first.
    put(e, 78, {0x00, 0x10, 0x5E, 0x5F});
    EXPECT_EQ(as_bytes(&out[0], 82), e);
    EXPECT_EQ(as_bytes(&out[1], 82), Bytes(82, 0));
}

// A length byte can claim more than the 32 bytes of its field. Each copy must stop at the field's
// end, in the source as well as in the output.
TEST_F(Records, FullLengthTextsFillFieldsWithoutTerminatorAndOverlongLengthsAreBounded)
{
    ApSetup s;
    s.name = std::string(32, 'N');
    s.name_len = 200;   // length byte beyond the field: only the field's 32 bytes
    add_ap(s);
    with_record(kMac, [](APCONFIG *n) {
        // The version field is filled without a terminator, with a length of 250, so a copy that
        // trusts either one would run on.
        memset(n->info_basic.version.version, 'V', 32);
        n->info_basic.version.version_length = 250;
    });
    AC_WTP_WTP_TABLE t;
    AC_WTP_ADVANCE_CONFIG a;
    AC_WTP_Ssid_Cfg_t c;
    CONFIG_REMOTE_AP r[2];
    memset(&t, 0, sizeof(t));
    memset(&a, 0, sizeof(a));
    memset(&c, 0, sizeof(c));
    // Both records are filled with a pattern and the first is then cleared. The second serves as a
    // guard and must still hold 0xEE at the end.
    memset(r, 0xEE, sizeof(r));
    memset(r, 0, sizeof(r[0]));
    int count;
    apconfig_Traversal(&t, 1, &count);
    apconfig_advance_obtain(&a, 1, &count);
    apconfig_ssid_scan_obtain(&c, 1, &count);
    remote_ac_apconfig_collect(r, 1, &count);
    // The web page records have 33-byte name fields, so a full name keeps one zero behind it; the
    // master AC record has exactly 32 bytes and none.
    Bytes name33(32, 'N');
    name33.push_back(0);
    EXPECT_EQ(as_bytes(t.text, 33), name33);
    EXPECT_EQ(as_bytes(a.name, 33), name33);
    EXPECT_EQ(as_bytes(c.text, 33), name33);
    EXPECT_EQ(as_bytes(r[0].name, 32), Bytes(32, 'N'));
    EXPECT_EQ(r[0].clients, 7);          // the field after the name is untouched by it
    EXPECT_EQ(as_bytes(t.fversion, 32), Bytes(32, 'V'));
    // This field comes directly after the version text and would be the first one overwritten by a
    // copy that is too long.
    EXPECT_EQ(t.currentststus, AP_LINK_UP);
    EXPECT_EQ(as_bytes(r[0].version, 32), Bytes(32, 'V'));
    uint32_t time;
    // The time is a byte array within a packed record, so it is copied into an integer before
    // comparing.
    memcpy(&time, r[0].time, sizeof time);
    EXPECT_EQ(time, 0x5F5E1000u);
    EXPECT_EQ(as_bytes(&r[1], 82), Bytes(82, 0xEE));
}

TEST_F(Records, EmptyTableGivesNoRecords)
{
    AC_WTP_WTP_TABLE t;
    AC_WTP_Ssid_Cfg_t c;
    CONFIG_REMOTE_AP r;
    // Starting from -1 proves that the function itself sets the count to 0.
    int count = -1;
    EXPECT_EQ(apconfig_Traversal(&t, 1, &count), 0);
    EXPECT_EQ(count, 0);
    count = -1;
    EXPECT_EQ(apconfig_ssid_scan_obtain(&c, 1, &count), 0u);
    EXPECT_EQ(count, 0);
    count = -1;
    EXPECT_EQ(remote_ac_apconfig_collect(&r, 1, &count), 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(apconfig_Traversal(nullptr, 1, &count), AC_RET_ERROR);
    EXPECT_EQ(apconfig_advance_obtain(nullptr, 1, &count), AC_RET_ERROR);
    EXPECT_EQ(apconfig_ssid_scan_obtain(nullptr, 1, &count), unsigned{AC_RET_ERROR});
    EXPECT_EQ(remote_ac_apconfig_collect(nullptr, 1, &count), unsigned{AC_RET_ERROR});
}

// Each list has its own rule. The overview needs an AP that is not down and has a radio switched
// on; the master AC list leaves out APs that are down or just upgraded; the AP list and the
// advanced list need a 2.4 GHz radio entry, but take APs that are down.
TEST_F(Records, WhichApsEachListTakes)
{
    struct Case {
        const char *name;
        ApSetup ap;
        bool list, advance, overview, remote;
    };
    auto setup = [](uint8_t status, uint8_t rf0, int rf1, bool ssid0) {
        ApSetup s;
        s.status = status;
        s.rf0_setting = rf0;
        s.rf1_setting = rf1;
        s.ssid0 = ssid0;
        return s;
    };
    const Case cases[] = {
        {"up", setup(AP_LINK_UP, 0x02, 0x43, true), true, true, true, true},
        {"down", setup(AP_LINK_DOWN, 0x02, 0x43, true), true, true, false, false},
        {"upgraded", setup(AP_UPGRAD_SUCCESS, 0x02, 0x43, true), true, true, true, false},
        {"upgrading", setup(AP_UPGRADING, 0x02, 0x43, true), true, true, true, true},
        {"both radios off", setup(AP_LINK_UP, 0x00, 0x41, true), true, true, false, true},
        {"only 5 GHz on", setup(AP_LINK_UP, 0x00, 0x43, true), true, true, true, true},
        {"no 2.4 GHz radio node", setup(AP_LINK_UP, 0x01 | 0x02, -1, true), false, false, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must be the sole AP in the table, or the count would include the one before
        // it.
        apconfig_del_all();
        add_ap(c.ap);
        AC_WTP_WTP_TABLE t;
        AC_WTP_ADVANCE_CONFIG a;
        AC_WTP_Ssid_Cfg_t o;
        CONFIG_REMOTE_AP r;
        int n = -1;
        apconfig_Traversal(&t, 1, &n);
        EXPECT_EQ(n, c.list ? 1 : 0);
        n = -1;
        apconfig_advance_obtain(&a, 1, &n);
        EXPECT_EQ(n, c.advance ? 1 : 0);
        n = -1;
        apconfig_ssid_scan_obtain(&o, 1, &n);
        EXPECT_EQ(n, c.overview ? 1 : 0);
        n = -1;
        EXPECT_EQ(remote_ac_apconfig_collect(&r, 1, &n), 0u);
        EXPECT_EQ(n, c.remote ? 1 : 0);
    }

    // An AP without SSID 0 is left out of the advanced list; an online one
    // ends the master-AC walk with 255 and leaves the count alone.
    apconfig_del_all();
    // The entry for SSID 0 is missing here, not just disabled. The AP itself is up and has both
    // radios on.
    add_ap(setup(AP_LINK_UP, 0x02, 0x43, false));
    AC_WTP_ADVANCE_CONFIG a;
    CONFIG_REMOTE_AP r;
    int n = -1;
    EXPECT_EQ(apconfig_advance_obtain(&a, 1, &n), 0);
    EXPECT_EQ(n, 0);
    n = -1;
    EXPECT_EQ(remote_ac_apconfig_collect(&r, 1, &n), unsigned{AC_RET_ERROR});
    EXPECT_EQ(n, -1);
}

// Five APs against room for three: the count must be 3, the records written, not the number of APs
// in the table.
TEST_F(Records, BuildersStopAtTheCallersCapacity)
{
    for (uint8_t i = 0; i < 5; i++) {
        ApSetup s;
        // The MAC identifies an AP, so each one needs its own; here the last two bytes change.
        s.mac = Mac{0x00, 0x11, 0x22, 0x33, i, static_cast<uint8_t>(0x10 + i)};
        add_ap(s);
    }
    constexpr int kCap = 3;
    // One spare record beyond the capacity, filled with a guard pattern.
    auto run = [&](auto *buf, size_t rec, auto fn) {
        memset(buf, 0, rec * kCap);
        memset(reinterpret_cast<uint8_t *>(buf) + rec * kCap, 0xA5, rec);
        int n = -1;
        fn(buf, kCap, &n);
        EXPECT_EQ(n, kCap);
        EXPECT_EQ(as_bytes(reinterpret_cast<uint8_t *>(buf) + rec * kCap, rec), Bytes(rec, 0xA5));
    };
    AC_WTP_WTP_TABLE t[kCap + 1];
    AC_WTP_ADVANCE_CONFIG a[kCap + 1];
    AC_WTP_Ssid_Cfg_t o[kCap + 1];
    CONFIG_REMOTE_AP r[kCap + 1];
    run(t, sizeof(t[0]), apconfig_Traversal);
    run(a, sizeof(a[0]), apconfig_advance_obtain);
    run(o, sizeof(o[0]), apconfig_ssid_scan_obtain);
    run(r, sizeof(r[0]), remote_ac_apconfig_collect);

    // Capacity 0 writes nothing.
    int n = -1;
    EXPECT_EQ(apconfig_Traversal(t, 0, &n), 0);
    EXPECT_EQ(n, 0);
}

// SSIDs are stored by id, not by their place in the list: entry 9 is the fifth in the list and
// lands at wl[9], while wl[3] stays zero. The result of 5 counts the disabled ones too.
TEST_F(Records, PerApCopies)
{
    add_ap({});
    CONFIG_WL_BASIC wl[AP_SSID_MAX];
    memset(wl, 0, sizeof(wl));
    EXPECT_EQ(obtain_apconfig_all_ssid(kMac.data(), wl), 5);
    EXPECT_EQ(as_bytes(&wl[0], 110), ssid_entry(0, 0x02, 32, 1, "main"));
    EXPECT_EQ(as_bytes(&wl[9], 110), ssid_entry(9, 0x00, 4, 1, "x"));
    EXPECT_EQ(as_bytes(&wl[3], 110), Bytes(110, 0));

    CONFIG_WL_RF rf[AP_RF_MAX];
    memset(rf, 0, sizeof(rf));
    EXPECT_EQ(obtain_apconfig_all_rf(kMac.data(), rf), 2);
    EXPECT_EQ(as_bytes(&rf[1], 28),
              (Bytes{0x43, 0, 1, 0, 2, 18, 149, 60, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // The same radios in the 10-byte form, which ends before the LAN values; lan_num 2 is
    // therefore not seen here.
    CONFIG_WL_RF_V2 rf2[AP_RF_MAX];
    memset(rf2, 0, sizeof(rf2));
    EXPECT_EQ(obtain_apconfig_all_rf_v2(kMac.data(), rf2), 2);
    EXPECT_EQ(as_bytes(&rf2[0], 10), (Bytes{0x02, 0, 1, 0, 2, 20, 6, 70, 0, 0}));

    CONFIG_IP ip;
    EXPECT_EQ(obtain_apconfig_ip(kMac.data(), &ip), 1);
    EXPECT_EQ(as_bytes(ip.ip, 4), (Bytes{192, 168, 0, 20}));

    // No record has this MAC. Each copy function then reports 0, not an error code.
    const Mac other = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(obtain_apconfig_all_ssid(other.data(), wl), 0);
    EXPECT_EQ(obtain_apconfig_all_rf(other.data(), rf), 0);
    EXPECT_EQ(obtain_apconfig_all_rf_v2(other.data(), rf2), 0);
    EXPECT_EQ(obtain_apconfig_ip(other.data(), &ip), 0);
}

} // namespace
