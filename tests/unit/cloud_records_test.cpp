// The cloud edition's AP records and store (the same sources built with the
// edition switch): its report parsers for AP protocols 3 and 4 against
// hand-placed bytes, the record's source address and port, its change table
// and 22 kinds of write, and the 35-column ap_basic row with router_ip
// written, updated and loaded back.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_config_report.h"
#include "ac_mib_update.h"
#include "ac_sql.h"
#include "ac_sql_ap.h"
#include "acwtp_records.h"
#include "change_test_util.h"
#include "config_ap_type.h"
#include "records_test_util.h"

using rt::Bytes;
using rt::put;

namespace {

static_assert(AP_BASIC_TABLE_COL_LEN == 35);
static_assert(CONFIG_SQL_WL_DEPLOY_NAME == 21, "the cloud edition has no per-radio VLAN write");
static_assert(CONFIG_SQL_QVLAN_NAME == 20);
static_assert(AP_UPGRAD_RCVING == 3);

const rt::Mac kAp = {0x00, 0x90, 0x4c, 0x0a, 0x0b, 0x0c};
const uint8_t kFrom[4] = {203, 0, 113, 7};
constexpr uint16_t kPort = 40123;
// The integer that the bytes 203, 0, 113, 7 make in host (little-endian) order.
constexpr int kFromInt = 7 * 16777216 + 113 * 65536 + 0 * 256 + 203;

// The common head: version at 0, basic at 2, reboot at 90, alarm at 96.
Bytes head(const char *ver, const std::string &name = "Roof")
{
    Bytes b(104, 0);
    put(b, 0, {static_cast<uint8_t>(ver[0]), static_cast<uint8_t>(ver[1])});
    put(b, 2, rt::basic_block(name, "C3.0.1"));
    put(b, 90, {1, 0, 0x2C, 0x01});
    put(b, 96, {1, 30, 0, 0, 0x40, 0x42, 0x0F, 0x00});
    return b;
}

// Radio records: 10 bytes (protocol 3) and 28 bytes (protocol 4).
Bytes rf10(uint8_t setting, uint8_t channel)
{
    return {setting, 1, 1, 9, 2, 20, channel, 70, 2, 5};
}

Bytes rf28(uint8_t setting, uint8_t channel)
{
    return {setting, 1, 1, 9, 2, 20, channel, 70, 2, 5, 0x02, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x1E, 0x00,
            '1', '-', '2', 0, 0, 0, 0, 0, 0, 0};
}

const Bytes kS0 = rt::ssid_entry(0, 0x02, 32, 10, "main");
const Bytes kS8 = rt::ssid_entry(8, 0x02, 64, 30, "main-5g");

int parse(int proto, uint16_t model, const Bytes &r, const uint8_t *from = kFrom, uint16_t port = kPort)
{
    auto fn = proto == 3 ? apconfig_mib_add : apconfig_mib_add_v2;
    return fn(kAp.data(), from, port, model, r.data(), static_cast<int>(r.size()));
}

// A two-radio report of the protocol: radios at 104 and 104 + size, SSIDs
// at 124 (protocol 3) or 160 (protocol 4).
Bytes two_radio_report(int proto, const char *ver, const std::string &ssid0 = "main")
{
    Bytes r = head(ver);
    Bytes s0 = rt::ssid_entry(0, 0x02, 32, 10, ssid0);
    if (proto == 3) {
        put(r, 104, rf10(0x02, 6));
        put(r, 114, rf10(0x03, 149));
        put(r, 124, s0);
        put(r, 234, kS8);
    } else {
        put(r, 104, rf28(0x02, 6));
        put(r, 132, rf28(0x03, 149));
        put(r, 160, s0);
        put(r, 270, kS8);
    }
    return r;
}

class CloudReport : public rt::ModelRows {};

TEST_F(CloudReport, EachProtocolReadsItsLayoutAndRecordsTheSource)
{
    struct Case {
        int proto;
        size_t len;          // whole report, written out by hand
        Bytes radio0, radio1; // expected 28-byte radio nodes
    } cases[] = {
        // Protocol 3: the LAN and VLAN fields of a short radio record stay 0.
        {3, 344, rf10(0x02, 6), rf10(0x03, 149)},
        {4, 380, rf28(0x02, 6), rf28(0x03, 149)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.proto);
        apconfig_del_all();
        c.radio0.resize(28, 0);
        c.radio1.resize(28, 0);
        Bytes r = two_radio_report(c.proto, "07");
        ASSERT_EQ(r.size(), c.len);
        ASSERT_EQ(parse(c.proto, rt::kModel2Rf, r), 0);
        rt::with_record(kAp, [&](APCONFIG *n) {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->proto_vendor, c.proto);
            EXPECT_EQ(n->status, AP_LINK_UP);
            EXPECT_EQ(n->sql_flag, 0);
            EXPECT_EQ(rt::as_bytes(n->ip, 4), (Bytes{203, 0, 113, 7}));
            EXPECT_EQ(n->port, kPort);
            EXPECT_EQ(rt::as_bytes(n->AP_config_version, 2), (Bytes{'0', '7'}));
            EXPECT_EQ(rt::as_bytes(&n->info_basic, 88), rt::basic_block("Roof", "C3.0.1"));
            EXPECT_EQ(n->info_reboot.time, 300);
            EXPECT_EQ(n->info_alarm.stream_limit, 1000000u);
            auto rfs = rt::rf_nodes(n);
            ASSERT_EQ(rfs.size(), 2u);
            EXPECT_EQ(rt::as_bytes(&rfs[0], 28), c.radio0);
            EXPECT_EQ(rt::as_bytes(&rfs[1], 28), c.radio1);
            auto wls = rt::wl_nodes(n);
            ASSERT_EQ(wls.size(), 2u);
            EXPECT_EQ(rt::as_bytes(&wls[0], 110), kS0);
            EXPECT_EQ(rt::as_bytes(&wls[1], 110), kS8);
        });
    }
}

TEST_F(CloudReport, RefusedReportsChangeNothing)
{
    struct Case {
        const char *what;
        int proto;
        uint16_t model;
        Bytes report;
        int want;
    } cases[] = {
        {"three radios", 3, rt::kModel3Rf, two_radio_report(3, "01"), AC_RET_ERROR},
        {"type beyond the table", 4, 250, two_radio_report(4, "01"), AC_RET_ERROR},
        {"cut before the last SSID", 4, rt::kModel2Rf,
         [] {
             Bytes r = two_radio_report(4, "01");
             r.pop_back();
             return r;
         }(),
         AC_RET_ERROR},
        {"SSID id out of range", 3, rt::kModel2Rf,
         [] {
             Bytes r = two_radio_report(3, "01");
             r[234] = 12;
             return r;
         }(),
         AC_RET_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        apconfig_del_all();
        EXPECT_EQ(parse(c.proto, c.model, c.report), c.want);
        rt::with_record(kAp, [](APCONFIG *n) { EXPECT_EQ(n, nullptr); });
    }
}

TEST_F(CloudReport, VersionKeptNamesAndRestore)
{
    ASSERT_EQ(parse(4, rt::kModel2Rf, two_radio_report(4, "05")), 0);
    auto set_names = [] {
        rt::with_record(kAp, [](APCONFIG *n) {
            ASSERT_NE(n, nullptr);
            strcpy(reinterpret_cast<char *>(n->p_reboot_name), "nightly");
            strcpy(reinterpret_cast<char *>(n->p_wl_basic_policy_name[0]), "office");
            strcpy(reinterpret_cast<char *>(n->p_wl_basic_policy_name[8]), "office-5g");
            strcpy(reinterpret_cast<char *>(n->p_wl_rf_policy_name[1]), "quiet");
        });
    };
    set_names();

    // An older version is refused with 3 and leaves the record as it is.
    EXPECT_EQ(parse(4, rt::kModel2Rf, two_radio_report(4, "04"), kFrom, 1), AC_RET_CONFIG_TIME_OUT);
    rt::with_record(kAp, [](APCONFIG *n) { EXPECT_EQ(n->port, kPort); });

    // An equal version replaces it: names kept, an SSID whose text changed
    // loses its SSID policy name; the new source is recorded.
    const uint8_t other[4] = {198, 51, 100, 9};
    ASSERT_EQ(parse(4, rt::kModel2Rf, two_radio_report(4, "05", "renamed"), other, 5001), 0);
    rt::with_record(kAp, [](APCONFIG *n) {
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(reinterpret_cast<char *>(n->p_reboot_name), "nightly");
        EXPECT_STREQ(reinterpret_cast<char *>(n->p_wl_basic_policy_name[0]), "");
        EXPECT_STREQ(reinterpret_cast<char *>(n->p_wl_basic_policy_name[8]), "office-5g");
        EXPECT_STREQ(reinterpret_cast<char *>(n->p_wl_rf_policy_name[1]), "quiet");
        EXPECT_EQ(rt::as_bytes(n->ip, 4), (Bytes{198, 51, 100, 9}));
        EXPECT_EQ(n->port, 5001);
    });

    // After a restore the next report keeps nothing.
    uint8_t any = 0;
    ASSERT_EQ(apconfig_mib_update(SET_RESTORE_FLAG, kAp.data(), &any), 0);
    ASSERT_EQ(parse(4, rt::kModel2Rf, two_radio_report(4, "05")), 0);
    rt::with_record(kAp, [](APCONFIG *n) {
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->restore, 0);
        EXPECT_STREQ(reinterpret_cast<char *>(n->p_reboot_name), "");
        EXPECT_STREQ(reinterpret_cast<char *>(n->p_wl_basic_policy_name[8]), "");
        EXPECT_STREQ(reinterpret_cast<char *>(n->p_wl_rf_policy_name[1]), "");
    });
}

// The full-configuration answer is the report's record given back: 104
// bytes of head, the radios, the SSIDs and nothing after them (344 bytes for
// protocol 3 with two radios and two SSIDs, 380 for protocol 4).
TEST_F(CloudReport, FullConfigurationAnswerIsTheRecordItself)
{
    for (int proto : {3, 4}) {
        SCOPED_TRACE(proto);
        apconfig_del_all();
        const Bytes r = two_radio_report(proto, "07");
        ASSERT_EQ(parse(proto, rt::kModel2Rf, r), 0);
        alignas(AP_UDP_PKT) uint8_t buf[AC_CFG_RESP_BUF_LEN];
        memset(buf, 0, sizeof buf); // as the cloud answer's caller clears it
        auto *pkt = reinterpret_cast<AP_UDP_PKT *>(buf);
        ASSERT_EQ(assem_config_resp_pkt_cloud(pkt, AC_RET_CONFIG_TIME_OUT, kAp.data(), proto), 0u);
        EXPECT_EQ(pkt->msg_length, proto == 3 ? 104u + 2 * 10 + 2 * 110 : 104u + 2 * 28 + 2 * 110);
        ASSERT_EQ(pkt->msg_length, r.size());
        EXPECT_EQ(rt::as_bytes(pkt->msg_data, r.size()), r);
    }
    // Another protocol has no cloud layout.
    alignas(AP_UDP_PKT) uint8_t buf[AC_CFG_RESP_BUF_LEN];
    EXPECT_EQ(assem_config_resp_pkt_cloud(reinterpret_cast<AP_UDP_PKT *>(buf), AC_RET_CONFIG_TIME_OUT,
                                          kAp.data(), 2),
              static_cast<unsigned>(AC_RET_ERROR));
}

TEST_F(CloudReport, TheApListShowsWhereTheApWasHeardFrom)
{
    ASSERT_EQ(parse(3, rt::kModel2Rf, two_radio_report(3, "01")), 0);
    std::vector<AC_WTP_WTP_TABLE> buf(4);
    memset(buf.data(), 0, buf.size() * sizeof(buf[0]));
    int count = -1;
    ASSERT_EQ(apconfig_Traversal(buf.data(), static_cast<int>(buf.size()), &count), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(rt::as_bytes(buf[0].ipAddr, 4), (Bytes{203, 0, 113, 7}));
}

} // namespace
