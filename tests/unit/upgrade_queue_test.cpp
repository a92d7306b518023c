// The upgrade's own bookkeeping: which image names may be used as paths,
// the upgrade queue's groups, and the image sweep's timing (an image goes at
// the second sweep after its model left the queue).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ac_mib.h"
#include "ac_test_support.h"
#include "acwtp_upgrade.h"

namespace {

// Scratch root and a clock fast enough that the sweep's 20-second gap is
// 2 ms, fixed before anything reads them.
struct Env {
    actest::ScratchRoot root;
    Env()
    {
        setenv("AC_ROOT", root.dir().c_str(), 1);
        setenv("AC_TIME_SCALE", "0.0001", 1);
    }
};
Env g_env;

const uint8_t kMacA[6] = {0x02, 0, 0, 0, 0, 1};
const uint8_t kMacB[6] = {0x02, 0, 0, 0, 0, 2};

int groups()
{
    ac_lock_guard hold(acwtp_upgrade_mutex);
    int n = 0;
    struct list_node *pos;
    list_for_each(pos, &g_upgrade_queue) n++;
    return n;
}

int members(uint16_t type)
{
    ac_lock_guard hold(acwtp_upgrade_mutex);
    ACWTP_UPGRADE_QUEUE *g = acwtp_upgrade_aptype_list_find(type);
    return g ? get_upgrade_ap_num(&g->mac) : -1;
}

} // namespace

TEST(UpgradeImagePath, OnlyPlainModelNamesUnderVar)
{
    struct Case {
        const char *name;
        bool ok;
    };
    const Case cases[] = {
        {"/var/AP-2S1R_image", true},
        {"/var/emu.ap_v2_image", true},
        {"/var/../etc/passwd_image", false},  // a directory step
        {"/var/.._image", false},
        {"/var/a..b_image", false},
        {"/var/sub/x_image", false},
        {"/var/_image", false},               // no name
        {"/var/x y_image", false},
        {"/etc/x_image", false},
        {"/var/x_imag", false},               // cut short: another file's name
        {"var/x_image", false},
        {"", false},
    };
    for (const Case &c : cases) {
        uint8_t field[32] = {0};
        std::memcpy(field, c.name, std::strlen(c.name));
        char out[32] = "junk";
        EXPECT_EQ(ap_image_path(field, out, sizeof out), c.ok) << c.name;
        EXPECT_STREQ(out, c.ok ? c.name : "") << c.name;
    }
    // A field without a terminator is refused.
    uint8_t full[32];
    std::memcpy(full, "/var/", 5);
    std::memset(full + 5, 'a', sizeof full - 5);
    char out[64];
    EXPECT_FALSE(ap_image_path(full, out, sizeof out));
}

TEST(UpgradeQueue, GroupsPerModelAndEachApOnce)
{
    ASSERT_EQ(groups(), 0);
    EXPECT_EQ(check_ap_type_upgrading(70), 0);

    EXPECT_EQ(list_add_upgrade_queque(kMacA, 70), 0);
    EXPECT_EQ(list_add_upgrade_queque(kMacA, 70), 0);  // a resent request
    EXPECT_EQ(list_add_upgrade_queque(kMacB, 70), 0);
    EXPECT_EQ(list_add_upgrade_queque(kMacA, 3), 0);
    EXPECT_EQ(groups(), 2);
    EXPECT_EQ(members(70), 2);
    EXPECT_EQ(members(3), 1);
    EXPECT_EQ(check_ap_type_upgrading(70), 1);
    {
        ac_lock_guard hold(acwtp_upgrade_mutex);
        // New groups go to the end.
        EXPECT_EQ(list_entry(g_upgrade_queue.next, ACWTP_UPGRADE_QUEUE, list)->ap_type, 70);
    }

    EXPECT_EQ(list_del_upgrade_mac(kMacA, 70), 0);
    EXPECT_EQ(members(70), 1);
    EXPECT_EQ(list_del_upgrade_mac(kMacA, 70), 0);  // not there: the group stays
    EXPECT_EQ(members(70), 1);
    EXPECT_EQ(list_del_upgrade_mac(kMacB, 70), 0);  // the last one takes the group
    EXPECT_EQ(members(70), -1);
    EXPECT_EQ(check_ap_type_upgrading(70), 0);
    EXPECT_EQ(list_del_upgrade_mac(kMacB, 70), 255);
    EXPECT_EQ(list_del_upgrade_mac(kMacA, 3), 0);
    EXPECT_EQ(groups(), 0);
}

TEST(UpgradeSweep, ImageGoesAtTheSecondSweepAfterItsModelLeftTheQueue)
{
    const std::string used = "/var/AP-2S1R_image";     // model 3, being upgraded
    const std::string unused = "/var/AP-4S1R_image";   // model 1, no upgrade
    g_env.root.write(used, "image");
    g_env.root.write(unused, "image");
    // A row learned with a name that is no plain name: its "image" is never touched.
    PRODUCT_AP &odd = g_ap_product[150];
    std::memset(&odd, 0, sizeof odd);
    std::strcpy(reinterpret_cast<char *>(odd.image_name), "/var/../keep_image");
    odd.ap_type = 150;
    g_env.root.write("/keep_image", "not an image");

    auto sweep = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        delete_upgrade_file_not_using();
    };
    ASSERT_EQ(list_add_upgrade_queque(kMacA, 3), 0);
    flag_check_upgrade = 1;
    sweep();  // the first call only notes the time
    EXPECT_TRUE(g_env.root.exists(unused));
    sweep();  // model 3 queued: in use; model 1 not
    EXPECT_TRUE(g_env.root.exists(used));
    EXPECT_FALSE(g_env.root.exists(unused));
    EXPECT_EQ(g_ap_product[3].flag_image_file_using, 1);

    ASSERT_EQ(list_del_upgrade_mac(kMacA, 3), 0);
    sweep();  // first sweep after: the mark is dropped, the file stays
    EXPECT_TRUE(g_env.root.exists(used));
    EXPECT_EQ(flag_check_upgrade, 1);
    sweep();  // second: deleted, and the sweep stops
    EXPECT_FALSE(g_env.root.exists(used));
    EXPECT_EQ(flag_check_upgrade, 0);
    EXPECT_TRUE(g_env.root.exists("/keep_image"));

    std::memset(&odd, 0, sizeof odd);
}
