// SMS codes of phone logins: the gateway request, the code check that
// authorises the client in the kernel module, the expiry of old codes.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "mxu_ap_pt_sock.h"
#include "mxu_test_util.h"

using namespace mxutest;

namespace {

// The GB2312 tail of every SMS text, URL-encoded: "，仅限本终端使用，在120秒内有效!".
const std::string kTail = "%A3%AC%BD%F6%CF%DE%B1%BE%D6%D5%B6%CB%CA%B9%D3%C3%A3%AC%D4%DA120"
                          "%C3%EB%C4%DA%D3%D0%D0%A7%21";

// Fixture for the phone-login tests. Before a test runs, SetUp seeds the gateway host and port in
// the config file and loads the account data through set_cfg, because issue() matches the complete
// URL built from both.
class MxuSms : public ::testing::Test {
protected:
    void SetUp() override
    {
        root().write("/etc/cfm.conf", "portal.sms.host=sms.gw\nportal.sms.port=8080\n");
        set_cfg(1);
    }
    static void set_cfg(uint32_t serv)
    {
        // Zeroing the struct first leaves the fields not named here at zero. The ASSERT below
        // returns from set_cfg alone, so a failure is recorded but the calling test goes on.
        MXU_PH_PUBLIC_CFG c{};
        c.call_serv = serv;
        std::strcpy(c.call_id, "id1");
        std::strcpy(c.call_passwd, "pw1");
        std::strcpy(c.call_signature, "Shop");
        std::strcpy(c.call_content, "Hi ");
        ASSERT_EQ(mxu_ap_portal_init_public_info(&c), 0);
    }
    // Issues a code for the number; the code as the SMS text carries it.
    static uint32_t issue(uint64_t ph_num)
    {
        AP_PT_MSG m{};
        m.ph_num = ph_num;
        EXPECT_EQ(mxu_ap_portal_add_phone_list(&m), 0);
        std::smatch g;
        const std::string url = m.url;
        // The pattern pins the whole URL: "Shop" stands between the two encoded brackets, the
        // space of "Hi " arrives as '+', then come four captured digits, the fixed tail and an
        // empty time.
        const std::regex re("^http://sms\\.gw:8080/sys_port/gateway/\\?id=id1&pwd=pw1&to=" +
                            std::to_string(ph_num) + "&content=%A1%BEShop%A1%BFHi\\+([0-9]{4})" +
                            kTail + "&time=$");
        EXPECT_TRUE(std::regex_match(url, g, re)) << url;
        // A match yields two groups, the whole text and the digits. Without a match the result is
        // 0, which lies below the smallest code and so fails the range checks of the callers.
        return g.size() == 2 ? static_cast<uint32_t>(std::stoul(g[1])) : 0;
    }
    static int check(uint64_t ph_num, uint32_t code, AP_PT_MSG *out = nullptr)
    {
        AP_PT_MSG m = pt_msg(0, "", "", "02:00:00:00:00:07");
        m.ph_num = ph_num;
        m.ph_psword = code;
        std::strcpy(m.ssid, "guest");
        const int r = mxu_ap_portal_check_phone(&m);
        // Ties the two results together: return 0 must go with PHONE_USER_OK, any other value with
        // PHONE_USER_ERROR. The callers then compare the message type alone.
        EXPECT_EQ(m.msg_type, r == 0 ? PHONE_USER_OK : PHONE_USER_ERROR);
        if (out)
            *out = m;
        return m.msg_type;
    }
};

TEST_F(MxuSms, CodeChecksAuthoriseTheClientInTheKernelModule)
{
    FakeKernel k;
    const uint32_t code = issue(13800138000ull);
    ASSERT_GE(code, 1000u);
    EXPECT_EQ(check(13800138000ull, code), PHONE_USER_OK);
    EXPECT_EQ(check(13800138000ull, code), PHONE_USER_OK);   // stays listed
    EXPECT_EQ(check(13900139000ull, code), PHONE_USER_ERROR);  // right code, other phone
    // A wrong code that stays within four digits: 4321 becomes 4322, and 9999 wraps to 1000.
    EXPECT_EQ(check(13800138000ull, code == 9999 ? 1000 : code + 1), PHONE_USER_ERROR);

    ASSERT_TRUE(k.wait_messages(2));
    const auto msgs = k.messages();
    // Two of the four checks succeed, so exactly two messages are due; the refused ones must send
    // none.
    ASSERT_EQ(msgs.size(), 2u);
    const std::vector<uint8_t> &a = msgs[0];
    EXPECT_EQ(u16_at(a, 4), 21);                          // authorisation
    // The client record fills bytes 16 to 127 (16 + 112 = 128); the rest of the message must be
    // zero.
    std::vector<uint8_t> rec(a.begin() + 16, a.begin() + 16 + 112);
    std::vector<uint8_t> want(112, 0);
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x07};
    std::memcpy(want.data(), mac, 6);
    want[12] = 2;                                          // state
    want[13] = 16;                                         // auth_type: phone
    const uint64_t ph = 13800138000ull;
    std::memcpy(want.data() + 32, &ph, 8);
    std::memcpy(want.data() + 72, "guest", 5);
    EXPECT_EQ(rec, want);
    EXPECT_TRUE(std::all_of(a.begin() + 128, a.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(MxuSms, CodesRunFrom1000To9999)
{
    std::set<uint32_t> seen;
    for (int i = 0; i < 300; ++i) {
        const uint32_t c = issue(1000 + i);
        ASSERT_GE(c, 1000u);
        ASSERT_LE(c, 9999u);
        seen.insert(c);
    }
    // 300 draws from 9000 values repeat about five times on average, so 250 distinct codes leave
    // ample room for chance.
    EXPECT_GT(seen.size(), 250u);   // drawn, not counted
}

TEST_F(MxuSms, WithoutTheGatewayServiceTheUrlStaysAsItWas)
{
    set_cfg(0);
    AP_PT_MSG m{};
    m.ph_num = 1;
    std::strcpy(m.url, "untouched");
    EXPECT_EQ(mxu_ap_portal_add_phone_list(&m), 0);
    EXPECT_STREQ(m.url, "untouched");
}

TEST_F(MxuSms, OldCodesExpireOneACall)
{
    const uint32_t c1 = issue(1), c2 = issue(2), c3 = issue(3);
    EXPECT_EQ(mxu_phone_username_timeout(), 0);   // none older than 120 s
    EXPECT_EQ(check(3, c3), PHONE_USER_OK);
    clock_advance(121);
    const uint32_t fresh = issue(4);
    mxu_phone_username_timeout();                  // the newest old one: 3
    EXPECT_EQ(check(3, c3), PHONE_USER_ERROR);
    // Code 2 is also older than 120 seconds but still passes: the check ignores age, and a code
    // ends when the timeout call removes it.
    EXPECT_EQ(check(2, c2), PHONE_USER_OK);
    mxu_phone_username_timeout();
    mxu_phone_username_timeout();
    EXPECT_EQ(check(2, c2), PHONE_USER_ERROR);
    EXPECT_EQ(check(1, c1), PHONE_USER_ERROR);
    EXPECT_EQ(check(4, fresh), PHONE_USER_OK);
    mxu_phone_username_timeout();
    EXPECT_EQ(check(4, fresh), PHONE_USER_OK);
}

} // namespace
