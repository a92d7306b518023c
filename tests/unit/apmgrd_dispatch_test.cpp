// The control-socket dispatcher's table (which codes are answered, and how)
// and the AP-operation handlers' bounds on short data. Requests are exact-size
// heap blocks, so a read past msg_data_len shows under the sanitizers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ac_joined_list.h"
#include "ac_test_support.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "acwtp_msg.h"
#include "cgi_ap_ops.h"
#include "cgi_dispatch.h"
#include "main.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Req {
    AC_MSG_PKT *p;
    explicit Req(uint16_t type, uint16_t ap_num, const Bytes &data)
    {
        p = static_cast<AC_MSG_PKT *>(std::malloc(AC_MSG_HDR_LEN + data.size()));
        std::memset(p, 0, AC_MSG_HDR_LEN);
        p->ac_msg_type = type;
        p->ap_num = ap_num;
        p->msg_data_len = static_cast<int32_t>(data.size());
        if (!data.empty())
            std::memcpy(p->data, data.data(), data.size());
    }
    ~Req() { std::free(p); }
};

// Runs one request through the dispatcher; the bytes the client received.
Bytes dispatch(const Req &r, int *rc = nullptr)
{
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int result = cgi_dispatch_request(sv[0], r.p);
    if (rc)
        *rc = result;
    ::close(sv[0]);
    Bytes out;
    uint8_t buf[256];
    ssize_t n;
    while ((n = ::read(sv[1], buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    ::close(sv[1]);
    return out;
}

Bytes header(uint16_t type)
{
    Bytes b(20, 0);
    b[4] = static_cast<uint8_t>(type);
    b[5] = static_cast<uint8_t>(type >> 8);
    return b;
}

class Dispatch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Handlers that write files (the portal switch) write them here.
        static actest::ScratchRoot root;
        ::setenv("AC_ROOT", root.dir().c_str(), 1);
        apmgrd_install_ops();
        apconfig_htable_init();
        acwtp_joined_htable_init();
    }
    void TearDown() override
    {
        acwtp_msg_list_del_all();
        apconfig_del_all();
    }
};

TEST_F(Dispatch, EveryCodeGetsItsReplyAndOthersNone)
{
    // Code -> reply type for a header-only request; codes not listed get no
    // reply at all.
    // No database is open here: the policy lists come back empty.
    const std::map<unsigned, uint16_t> replied = {
        {2, 3},     {4, 5},     {5, 6},     {7, 8},     {8, 9},     {10, 11},   {16, 17},
        {17, 18},   {18, 19},   {19, 24},   {24, 24},   {25, 25},   {27, 28},   {28, 29},
        {29, 30},   {30, 30},   {31, 31},   {32, 32},   {34, 35},   {35, 35},   {37, 38},
        {38, 39},   {44, 45},   {45, 46},   {124, 125}, {126, 126}, {130, 131}, {131, 132},
        {132, 132}, {133, 134}, {134, 135}, {135, 135}, {136, 137}, {139, 140}, {140, 140},
        {141, 142}, {149, 150},
        // The portal: acknowledged before the handler's work (code 60 with
        // no data gets nothing).
        {48, 49},   {53, 54},   {56, 57},   {57, 58},   {59, 60},   {61, 62},   {63, 64},
        {64, 65},   {65, 66},   {67, 68},   {68, 69},   {73, 74},   {129, 130}, {144, 145},
        {146, 147},
    };
    // Data replies under the request's code, whatever their data (client
    // lists, statistics, per-AP views).
    const std::set<unsigned> data_replied = {20, 26, 54, 55, 58, 62, 66, 69, 74, 75, 76, 77, 78, 79, 80,
                                             137, 138, 142, 145};
    for (unsigned code = 0; code < 256; ++code) {
        Req r(static_cast<uint16_t>(code), 0, {});
        Bytes got = dispatch(r);
        auto it = replied.find(code);
        if (code == 9) {
            // Its own code, 4 data bytes: flag 4, no staged image's model.
            Bytes want = header(9);
            want[16] = 4;
            want.insert(want.end(), {4, 0, 0, 0});
            EXPECT_EQ(got, want) << "code 9";
        } else if (code == 22) {
            // The advanced view: five zero counts, no names, no AP.
            Bytes want = header(22);
            want[16] = 20;
            want.resize(40, 0);
            EXPECT_EQ(got, want);
        } else if (data_replied.count(code)) {
            ASSERT_GE(got.size(), 20u) << "code " << code;
            const Bytes h = header(static_cast<uint16_t>(code));
            EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), Bytes(h.begin(), h.begin() + 6)) << "code " << code;
        } else if (it == replied.end()) {
            EXPECT_TRUE(got.empty()) << "code " << code;
        } else {
            EXPECT_EQ(got, header(it->second)) << "code " << code;
        }
        acwtp_msg_list_del_all();
    }
}

TEST_F(Dispatch, PolicyReadsBySubOption)
{
    // By name: the zero record of the kind (no database here) with the
    // reply type; code 30 takes any non-zero sub-option as by name, the
    // others only 1; the deployment kind answers by name with type 127.
    struct Case {
        uint16_t type;
        uint16_t reply;
        size_t len; // 0: no reply at all
    };
    const Case cases[] = {
        {0x011e, 30, 40},  {0x021e, 30, 40},  {0x011f, 31, 120}, {0x021f, 0, 0},
        {0x0120, 32, 101}, {0x0220, 0, 0},    {0x017e, 127, 36}, {0x027e, 0, 0},
        {0x018c, 140, 54}, {0x028c, 0, 0},    {0x0184, 132, 0},  {0x0187, 135, 0},
    };
    for (const Case &c : cases) {
        Req r(c.type, 0, {'n', 'a', 'm', 'e'});
        Bytes got = dispatch(r);
        if (c.reply == 0) {
            EXPECT_TRUE(got.empty()) << std::hex << c.type;
            continue;
        }
        // The SSID and radio kinds answer a failed store with a header only.
        Bytes want = header(c.reply);
        want[16] = static_cast<uint8_t>(c.len);
        want.resize(20 + c.len, 0);
        EXPECT_EQ(got, want) << std::hex << c.type;
    }
}

TEST_F(Dispatch, AdvancedSettingsClearOrChangeNothing)
{
    const Bytes mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    // "no policy" in UTF-8, in a 32-byte field.
    Bytes none(32, 0);
    const char marker[] = "\xe6\x97\xa0\xe7\xad\x96\xe7\x95\xa5";
    std::memcpy(none.data(), marker, sizeof marker - 1);

    // Four "no policy" names: acknowledged (type 5), nothing queued.
    Bytes data = mac;
    for (int i = 0; i < 4; i++)
        data.insert(data.end(), none.begin(), none.end());
    Req keep(4, 1, data);
    EXPECT_EQ(dispatch(keep), header(5));
    EXPECT_EQ(acwtp_msg_list_take_first(), nullptr);

    // Action 1 clears the alarm and reboot settings whatever the names say:
    // type 0xC004, then 8 zero bytes of thresholds, 4 of schedule, the time
    // and the zone.
    Req clear(4, 1, data);
    clear.p->action = 1;
    const uint32_t before = static_cast<uint32_t>(::time(nullptr));
    EXPECT_EQ(dispatch(clear), header(5));
    ACWTP_MSG_TABLE *rec = acwtp_msg_list_take_first();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->type, 0xC004);
    EXPECT_EQ(rec->ap_num, 1);
    ASSERT_EQ(rec->length, 6u + 18u);
    EXPECT_EQ(Bytes(rec->msg, rec->msg + 6), mac);
    EXPECT_EQ(Bytes(rec->msg + 6, rec->msg + 18), Bytes(12, 0));
    uint32_t t;
    std::memcpy(&t, rec->msg + 18, 4);
    EXPECT_GE(t, before);
    EXPECT_LE(t, before + 5);
    acwtp_msg_free(rec);

    // A MAC list without any name byte, or more APs than announced: refused
    // and acknowledged.
    Req bare(4, 1, mac);
    bare.p->action = 1;
    EXPECT_EQ(dispatch(bare), header(5));
    Req short_list(4, 2, data);
    EXPECT_EQ(dispatch(short_list), header(5));
    // A VLAN policy whose store cannot be read (no database here): nothing
    // queued, acknowledged with type 142.
    Bytes vl = mac;
    vl.resize(6 + 32, 'v');
    Req vlan(141, 1, vl);
    EXPECT_EQ(dispatch(vlan), header(142));
    EXPECT_EQ(acwtp_msg_list_take_first(), nullptr);
}

TEST_F(Dispatch, AckDropsTheSubOptionAndHandOverKeepsTheType)
{
    // A reboot order for all APs: acknowledged with the low byte + 1, queued
    // with the request's whole type.
    Req r(0x0107, 0, {0xaa, 0xbb});
    r.p->ap_flag = 1;
    EXPECT_EQ(dispatch(r), header(0x08));
    ACWTP_MSG_TABLE *rec = acwtp_msg_list_take_first();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->type, 0x0107);
    EXPECT_EQ(rec->flags, CGI_MSG);
    EXPECT_EQ(rec->num_flag, 1);
    ASSERT_EQ(rec->length, 2u);
    EXPECT_EQ(rec->msg[1], 0xbb);
    acwtp_msg_free(rec);

    // SET_SYS_TIME handed over becomes SET_AP_TIME_REQ; with a sub-option it
    // keeps its type.
    for (uint16_t type : {uint16_t{83}, uint16_t{0x0153}}) {
        Req t(type, 0, {});
        EXPECT_EQ(acwtp_msg_assem(CGI_MSG, t.p), 0);
        ACWTP_MSG_TABLE *q = acwtp_msg_list_take_first();
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->type, type == 83 ? 38 : 0x0153);
        acwtp_msg_free(q);
    }
}

TEST_F(Dispatch, ShortDataIsRefusedAfterTheAcknowledgement)
{
    const Bytes mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    struct Case {
        uint16_t type, ap_num;
        Bytes data;
        Bytes reply;
    };
    const Case cases[] = {
        {10, 1, {}, header(11)},
        {10, 1, {0x00, 0x1a, 0x2b}, header(11)},
        {10, 1, mac, header(11)},                       // MAC but no name
        {10, 0, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 'a'}, header(11)},
        {44, 1, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0}, header(45)},
        {44, 2, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 9}, header(45)},
        {45, 1, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0}, header(46)},
        {16, 3, Bytes(12, 0x11), header(17)},
        {16, 0, {}, header(17)},
    };
    for (const Case &c : cases) {
        Req r(c.type, c.ap_num, c.data);
        int rc = 0;
        EXPECT_EQ(dispatch(r, &rc), c.reply) << c.type << "/" << c.data.size();
        EXPECT_EQ(rc, 255) << c.type << "/" << c.data.size();
    }
    EXPECT_EQ(acwtp_msg_list_take_first(), nullptr);

    // Client delete: acknowledged; entries announced beyond the data are not read.
    Req del(17, 5, Bytes(10, '1'));
    EXPECT_EQ(dispatch(del), header(18));
}

// A handed-over request names at most the 512 APs a message can reach
// (client-down orders: the clients of 512 APs, 64 each), and its data must
// hold the MACs it announces; otherwise it is acknowledged and nothing is
// queued.
TEST_F(Dispatch, HandOverIsBoundedByTheApsAMessageCanReach)
{
    struct Case {
        const char *name;
        uint16_t type, ap_num;
        size_t data;
        int rc;
        size_t records; // queued parts of at most 100 MACs
    };
    const Case cases[] = {
        {"reboot, 512 APs", 7, 512, 512 * 6 + 4, 0, 6},
        {"reboot, 513 APs", 7, 513, 513 * 6 + 4, 255, 0},
        {"reboot, 65535 APs", 7, 65535, 65535 * 6 + 4, 255, 0},
        {"restore, MACs beyond the data", 8, 3, 17, 255, 0},
        {"scan, 600 APs", 5, 600, 600 * 6, 255, 0},
        {"client down, 600 pairs", 130, 600, 600 * 12, 0, 6},
        {"client down, 32769 pairs", 130, 32769, 32769 * 12, 255, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Req r(c.type, c.ap_num, Bytes(c.data, 0x42));
        int rc = -1;
        EXPECT_EQ(dispatch(r, &rc), header(static_cast<uint16_t>(c.type + 1)));
        EXPECT_EQ(rc, c.rc);
        size_t n = 0;
        while (ACWTP_MSG_TABLE *q = acwtp_msg_list_take_first()) {
            acwtp_msg_free(q);
            n++;
        }
        EXPECT_EQ(n, c.records);
        EXPECT_EQ(acwtp_msg_list_bytes(), 0u);
    }
}

TEST_F(Dispatch, LanguageIsCutToItsFieldAndToTheData)
{
    Req three(43, 0, {'e', 'n', 'X'}); // no terminator
    EXPECT_TRUE(dispatch(three).empty());
    EXPECT_STREQ(ac_sys_lang_get().text, "enX");
    Req longer(43, 0, Bytes(40, 'a'));
    EXPECT_TRUE(dispatch(longer).empty());
    EXPECT_EQ(std::string(ac_sys_lang_get().text), std::string(31, 'a'));
    Req none(43, 0, {});
    EXPECT_TRUE(dispatch(none).empty());
    EXPECT_EQ(std::string(ac_sys_lang_get().text), std::string(31, 'a'));
    ac_sys_lang_set("cn");
}

TEST_F(Dispatch, RenameSendsThePaddedNameOnceAndNotAgain)
{
    const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    APCONFIG *ap = apconfig_alloc();
    ASSERT_NE(ap, nullptr);
    std::memcpy(ap->ethaddr, mac, 6);
    std::memcpy(ap->info_basic.apname.ap_name, "old", 3);
    ap->info_basic.apname.ap_name_length = 3;
    {
        ac_lock_guard hold(g_apconfig_mutex);
        apconfig_hnode_add(ap);
    }
    Bytes data(mac, mac + 6);
    Bytes name(32, 'n'); // exactly 32 bytes: sent with one zero byte after it
    data.insert(data.end(), name.begin(), name.end());
    Req r(10, 1, data);
    EXPECT_EQ(set_wtp_remark(r.p), 0);
    ACWTP_MSG_TABLE *rec = acwtp_msg_list_take_first();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->type, 10);
    EXPECT_EQ(rec->ap_num, 1);
    ASSERT_EQ(rec->length, 39u);
    Bytes want(mac, mac + 6);
    want.insert(want.end(), name.begin(), name.end());
    want.push_back(0);
    EXPECT_EQ(Bytes(rec->msg, rec->msg + rec->length), want);
    acwtp_msg_free(rec);
    {
        // The record keeps the name with its length.
        ac_lock_guard hold(g_apconfig_mutex);
        EXPECT_EQ(Bytes(ap->info_basic.apname.ap_name, ap->info_basic.apname.ap_name + 32), name);
        EXPECT_EQ(ap->info_basic.apname.ap_name_length, 32);
    }

    // The record now holds the name, but its write is still queued
    // (no writer runs here): the row may hold the old name, so the same
    // rename is taken again.
    ASSERT_TRUE(sql_flash_pending(mac));
    EXPECT_EQ(set_wtp_remark(r.p), 0);
    rec = acwtp_msg_list_take_first();
    ASSERT_NE(rec, nullptr);
    acwtp_msg_free(rec);

    // Once the writes are done, the same rename sends nothing.
    {
        ac_lock_guard hold(g_sql_flash_mutex);
        while (!list_empty(&g_sql_flash_queue)) {
            struct list_node *e = g_sql_flash_queue.next;
            list_del(e);
            CWPool_free(sql_flash_pool(), e);
        }
    }
    EXPECT_FALSE(sql_flash_pending(mac));
    EXPECT_EQ(set_wtp_remark(r.p), 255);
    EXPECT_EQ(acwtp_msg_list_take_first(), nullptr);
}

} // namespace
