// The upgrade request as the sender hands it to the send primitives: which
// APs of a record are asked (and queued), the tag mask, and which APs the
// awaiting-ack record waits for.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "ac_env.h"
#include "ac_mib.h"
#include "ac_test_support.h"
#include "acwtp.h"
#include "acwtp_main.h"
#include "acwtp_send.h"
#include "acwtp_upgrade.h"
#include "main.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::mutex g_mu;
std::vector<Bytes> g_frames, g_dgrams;

int cap_brc(const struct ap_brc_eth_pkt *f)
{
    auto *b = reinterpret_cast<const uint8_t *>(f);
    std::lock_guard<std::mutex> hold(g_mu);
    g_frames.emplace_back(b, b + 96);
    return 0;
}

int cap_udp(const uint8_t *, const struct ap_udp_pkt *p)
{
    auto *b = reinterpret_cast<const uint8_t *>(p);
    std::lock_guard<std::mutex> hold(g_mu);
    g_dgrams.emplace_back(b, b + 16);
    return 0;
}

const acwtp_send_ops kCapture = {cap_brc, nullptr, cap_udp};

struct ApDef {
    int n;
    uint8_t status;
    uint16_t tag;
    uint16_t ap_type;
};

Bytes mac_of(int n)
{
    return {0x02, 0, 0, 0, 0, static_cast<uint8_t>(n)};
}

void add_ap(const ApDef &d)
{
    APCONFIG *a = apconfig_alloc();
    ASSERT_NE(a, nullptr);
    const Bytes m = mac_of(d.n);
    std::memcpy(a->ethaddr, m.data(), 6);
    const uint8_t ip[4] = {10, 0, 0, static_cast<uint8_t>(d.n)};
    std::memcpy(a->info_basic.ip.ip, ip, 4);
    a->status = d.status;
    a->tag = d.tag;
    a->ap_type = d.ap_type;
    a->proto_vendor = 1;
    ac_lock_guard hold(g_apconfig_mutex);
    apconfig_hnode_add(a);
}

uint8_t status_of(int n)
{
    const Bytes m = mac_of(n);
    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *a = apconfig_hnode_find(m.data(), apconfig_hash_func(m.data()));
    return a ? a->status : 0xff;
}

bool queued(int n, uint16_t type)
{
    const Bytes m = mac_of(n);
    ac_lock_guard hold(acwtp_upgrade_mutex);
    ACWTP_UPGRADE_QUEUE *g = acwtp_upgrade_aptype_list_find(type);
    return g && acwtp_upgrade_mac_list_find(m.data(), &g->mac);
}

std::vector<Bytes> awaited(uint32_t seq)
{
    std::vector<Bytes> v;
    ac_lock_guard hold(acwtp_msged_mutex);
    ACWTP_MSGED_QUEUE *r = acwtp_msged_list_find(seq);
    if (!r)
        return v;
    struct list_node *pos;
    list_for_each(pos, &r->mac) {
        const uint8_t *m = list_entry(pos, struct mac_list, list)->ethaddr;
        v.emplace_back(m, m + 6);
    }
    return v;
}

// A SET_AP_UPGRADE_REQ record naming APs by number.
struct Rec {
    Bytes data;
    ACWTP_MSG_TABLE t{};
    explicit Rec(const std::vector<int> &aps)
    {
        for (int n : aps) {
            const Bytes m = mac_of(n);
            data.insert(data.end(), m.begin(), m.end());
        }
        t.type = 9;
        t.flags = CGI_MSG;
        t.ap_num = static_cast<uint16_t>(aps.size());
        t.length = static_cast<uint32_t>(data.size());
        t.msg = data.data();
        INIT_LIST_HEAD(&t.list);
    }
};

void write_root(const char *path, const char *text)
{
    FILE *fp = std::fopen(ac_path(path).c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fputs(text, fp);
    std::fclose(fp);
}

class UpgradeRequest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        apmgrd_install_ops();
        apconfig_htable_init();
    }
    void SetUp() override
    {
        const uint8_t ac_ip[4] = {192, 168, 0, 1};
        std::memcpy(g_ac_ip, ac_ip, 4);
        acwtp_send_set_ops(&kCapture);
        // Model 3 is staged (built-in "AP-2S1R", product id 0x0a100003).
        write_root("/var/cur_apimage_type", "3\n");
        write_root("/var/cur_apimage_product_id", "168820739\n");
        std::lock_guard<std::mutex> hold(g_mu);
        g_frames.clear();
        g_dgrams.clear();
    }
    void TearDown() override
    {
        acwtp_send_set_ops(nullptr);
        acwtp_msged_list_del_all();
        for (int n = 1; n <= 4; ++n)
            list_del_upgrade_mac(mac_of(n).data(), 3);
        apconfig_del_all();
        flag_check_upgrade = 0;
    }
};

} // namespace

// Three APs: one upgrading, one link-down, one ready with tag 65 (bit 0 of
// the mask's second 64-bit word). One frame selects the third alone; only
// it is queued; the awaiting-ack record waits for every known, not
// link-down AP of the model, as the recording does.
TEST_F(UpgradeRequest, TaggedFrameSelectsOnlyTheReadyAp)
{
    add_ap({1, AP_UPGRADING, 7, 3});
    add_ap({2, AP_LINK_DOWN, 8, 3});
    add_ap({3, AP_LINK_UP, 65, 3});
    Rec r({1, 2, 3});
    uint32_t seq = 999;
    ASSERT_EQ(send_upgrade_req(&r.t, &seq), 0);
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_TRUE(g_dgrams.empty());
    const Bytes &f = g_frames[0];
    EXPECT_EQ(seq, f[14]);
    EXPECT_EQ(Bytes(f.begin() + 15, f.begin() + 32),
              (Bytes{0x01, 0, 0, 0, 0, 192, 168, 0, 1, 0x03, 0x00, 0x88, 0x17, 0x06, 0x00, 0x00, 0x00}));
    Bytes mask(64, 0);
    mask[8] = 0x01;
    EXPECT_EQ(Bytes(f.begin() + 32, f.end()), mask);
    EXPECT_FALSE(queued(1, 3));
    EXPECT_FALSE(queued(2, 3));
    EXPECT_TRUE(queued(3, 3));
    EXPECT_EQ(flag_check_upgrade, 1);
    EXPECT_EQ(g_ap_product[3].flag_image_file_using, 1);

    ASSERT_EQ(list_add_msged_queue_for_upgrade(&r.t, seq, 1), 0);
    auto w = awaited(seq);
    std::sort(w.begin(), w.end());
    EXPECT_EQ(w, (std::vector<Bytes>{mac_of(1), mac_of(3)}));
    g_ap_product[3].flag_image_file_using = 0;
}

// One AP of another model: nothing sent, 255, the AP failed. One AP of the
// model: a datagram of version 3 whatever the AP speaks, pkt_type 0x5959,
// reserve 2.
TEST_F(UpgradeRequest, OneApByDatagramUnlessItsModelDiffers)
{
    add_ap({1, AP_LINK_UP, 1, 5});
    add_ap({2, AP_LINK_UP, 2, 3});
    uint32_t seq = 0;
    Rec other({1});
    EXPECT_EQ(send_upgrade_req(&other.t, &seq), 255);
    EXPECT_TRUE(g_dgrams.empty() && g_frames.empty());
    EXPECT_EQ(status_of(1), AP_UPGRAD_FAILED);
    EXPECT_FALSE(queued(1, 5));

    Rec same({2});
    ASSERT_EQ(send_upgrade_req(&same.t, &seq), 0);
    ASSERT_EQ(g_dgrams.size(), 1u);
    EXPECT_EQ(g_dgrams[0], (Bytes{0x03, 0x00, static_cast<uint8_t>(seq), 0x00, 0x59, 0x59, 0x02, 0x00, 0x03,
                                  0x00, 0x88, 0x17, 0x06, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(queued(2, 3));
    // Sent again (a resend): still one node in the group.
    ASSERT_EQ(send_upgrade_req(&same.t, &seq), 0);
    ASSERT_EQ(list_del_upgrade_mac(mac_of(2).data(), 3), 0);
    EXPECT_EQ(check_ap_type_upgrading(3), 0);
    g_ap_product[3].flag_image_file_using = 0;
}
