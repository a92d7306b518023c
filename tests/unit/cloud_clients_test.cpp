// The cloud edition's client reports (the same sources built with the
// edition switch): a report is queued as the packet worker queues it and
// applied as the protocol sender applies it; clients the AP no longer names
// go offline, up to and including a full report of 64 clients.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ac_clients_info.h"
#include "ac_mib.h"
#include "ac_sql.h"
#include "acwtp_msg.h"
#include "acwtp_timer.h"
#include "main.h"
#include "sql_test_util.h"

namespace {

const uint8_t kAp[6] = {0x02, 0, 0, 0, 0, 0x21};

void add_ap()
{
    APCONFIG *ap = apconfig_alloc();
    ASSERT_NE(ap, nullptr);
    memcpy(ap->ethaddr, kAp, 6);
    ap->proto_vendor = 3;
    ap->ap_type = 3; /* AP-2S1R: two SSID positions */
    ap->status = AP_LINK_UP;
    for (uint8_t id : {0, 1}) {
        auto *wn = wlconfig_alloc();
        memset(&wn->wl_basic, 0, sizeof wn->wl_basic);
        wn->wl_basic.ssid_id = id;
        wn->wl_basic.wl_basic_set = 2;
        wn->wl_basic.ssid.ssid[0] = static_cast<uint8_t>('a' + id);
        wn->wl_basic.ssid.ssid_length = 1;
        list_add_tail(&wn->list, &ap->list_wl);
    }
    ac_lock_guard hold(g_apconfig_mutex);
    apconfig_hnode_add(ap);
}

std::vector<uint8_t> client_mac(int n)
{
    return {0x5c, 0xcf, 0x7f, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

// The report payload as the AP sends it: per SSID position its id and
// client count, then 56-byte entries (address at 0, MAC at 4, the rest 0).
std::vector<uint8_t> report(int first, int count)
{
    const int on0 = count > 40 ? 40 : count;
    std::vector<uint8_t> p;
    auto block = [&](uint8_t id, int from, int n) {
        p.push_back(id);
        p.push_back(static_cast<uint8_t>(n));
        for (int i = 0; i < n; ++i) {
            std::vector<uint8_t> e(56, 0);
            e[0] = 10;
            e[3] = static_cast<uint8_t>(from + i);
            auto m = client_mac(from + i);
            std::copy(m.begin(), m.end(), e.begin() + 4);
            p.insert(p.end(), e.begin(), e.end());
        }
    };
    block(0, first, on0);
    block(1, first + on0, count - on0);
    return p;
}

// Queued with the packet worker's call, applied with the sender's.
int apply(const std::vector<uint8_t> &payload)
{
    if (acmsg_queue_ap_message(kAp, 9, payload.data(), static_cast<uint32_t>(payload.size())) != 0)
        return -1;
    ACWTP_MSG_TABLE *rec = acwtp_msg_list_take_first();
    if (!rec)
        return -1;
    const int ret = manage_apclient_update_data(rec);
    acwtp_msg_free(rec);
    return ret;
}

bool online(int n)
{
    CONFIG_AC_CLIENT c;
    return ac_client_info_get(client_mac(n).data(), &c) && c.status == 1;
}

class CloudClients : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        apmgrd_install_ops();
        apconfig_htable_init();
    }
    void SetUp() override
    {
        ASSERT_TRUE(sqltest::fresh_files());
        add_ap();
    }
    void TearDown() override
    {
        ac_client_info_del_all();
        apconfig_del_all();
        echo_timeout_delall();
        acwtp_msg_list_del_all();
        sqltest::remove_files();
    }
};

TEST_F(CloudClients, ClientsLeftOutOfAReportGoOfflineUpToAFullReport)
{
    struct Case {
        int count;     // clients in the second report (from number 100 on)
        int result;    // of its application
        bool departed; // the first report's clients 1..3 are gone afterwards
    } cases[] = {
        {1, 0, true},
        {63, 0, true},
        {64, 0, true},           // a full report still names every client
        {65, AC_RET_ERROR, false}, // too many: refused, nothing changes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        ac_client_info_del_all();
        ASSERT_EQ(apply(report(1, 3)), 0);
        ASSERT_TRUE(online(1) && online(2) && online(3));
        std::vector<uint8_t> p = report(100, c.count);
        ASSERT_EQ(p.size(), 4u + 56u * static_cast<size_t>(c.count));
        EXPECT_EQ(apply(p), c.result);
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(online(n), !c.departed) << n;
        if (c.result == 0) {
            EXPECT_TRUE(online(100));
            EXPECT_TRUE(online(100 + c.count - 1));
        }
    }
}

} // namespace
