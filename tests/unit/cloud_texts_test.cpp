// The cloud edition's built-in Chinese texts (the same sources built with the
// edition switch): the batch settings' markers, held in GB2312, are compared
// with and written as the web interface's UTF-8; the alarm mail's subject is
// GB2312 whatever the interface language; the default ads are stored in
// UTF-8 and the language file names the interface language. Expected bytes
// are written out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ac_mib.h"
#include "ac_sql.h"
#include "ac_sql_portal.h"
#include "acwtp_msg.h"
#include "cgi_batch.h"
#include "cgi_clients.h"
#include "cgi_policy.h"
#include "mail_alarm.h"
#include "main.h"
#include "sql_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kDisabledUtf8 = {0xe7, 0xa6, 0x81, 0xe7, 0x94, 0xa8};                   // 禁用
const Bytes kNoPolicyUtf8 = {0xe6, 0x97, 0xa0, 0xe7, 0xad, 0x96, 0xe7, 0x95, 0xa5}; // 无策略
const Bytes kDisabledGb = {0xbd, 0xfb, 0xd3, 0xc3};
const Bytes kNoPolicyGb = {0xce, 0xde, 0xb2, 0xdf, 0xc2, 0xd4};

const uint8_t kAp[6] = {0x02, 0, 0, 0, 0, 0x31};

Bytes field(const Bytes &text)
{
    Bytes f(32, 0);
    std::copy(text.begin(), text.end(), f.begin());
    return f;
}

// The AP's MAC followed by one 32-byte field per name.
Bytes with_names(const std::vector<Bytes> &names)
{
    Bytes d(kAp, kAp + 6);
    for (const Bytes &n : names) {
        const Bytes f = field(n);
        d.insert(d.end(), f.begin(), f.end());
    }
    return d;
}

// A request block of exactly 20 + data bytes.
struct Req {
    AC_MSG_PKT *p;
    Req(uint16_t type, const Bytes &data)
    {
        p = static_cast<AC_MSG_PKT *>(std::calloc(1, AC_MSG_HDR_LEN + data.size()));
        p->ac_msg_type = type;
        p->ap_num = 1;
        p->msg_data_len = static_cast<int32_t>(data.size());
        std::memcpy(p->data, data.data(), data.size());
    }
    ~Req() { std::free(p); }
};

// Records on the engine's outgoing list, which is emptied.
int take_queued()
{
    int n = 0;
    while (ACWTP_MSG_TABLE *r = acwtp_msg_list_take_first()) {
        acwtp_msg_free(r);
        ++n;
    }
    return n;
}

// A two-SSID AP whose SSID 0 is on and SSID 1 off.
void add_ap()
{
    APCONFIG *ap = apconfig_alloc();
    ASSERT_NE(ap, nullptr);
    std::memcpy(ap->ethaddr, kAp, 6);
    ap->proto_vendor = 3;
    ap->ap_type = 3; /* AP-2S1R */
    ap->status = AP_LINK_UP;
    for (uint8_t id : {0, 1}) {
        auto *wn = wlconfig_alloc();
        std::memset(&wn->wl_basic, 0, sizeof wn->wl_basic);
        wn->wl_basic.ssid_id = id;
        wn->wl_basic.wl_basic_set = id == 0 ? 2 : 0;
        list_add_tail(&wn->list, &ap->list_wl);
    }
    ac_lock_guard hold(g_apconfig_mutex);
    apconfig_hnode_add(ap);
}

class CloudTexts : public ::testing::Test {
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
        ac_sys_lang_set("cn");
    }
    void TearDown() override
    {
        take_queued();
        apconfig_del_all();
        mail_accounts_clear();
        sqltest::remove_files();
    }
};

TEST_F(CloudTexts, MarkersAreHeldInGb2312AndMeetTheWebInterfaceInUtf8)
{
    EXPECT_EQ(Bytes(AC_DISABLED_MARKER, AC_DISABLED_MARKER + std::strlen(AC_DISABLED_MARKER)), kDisabledGb);
    EXPECT_EQ(Bytes(AC_NO_POLICY_MARKER, AC_NO_POLICY_MARKER + std::strlen(AC_NO_POLICY_MARKER)), kNoPolicyGb);

    // The AP's lists name its switched-off SSID with the UTF-8 marker.
    uint8_t buf[1440];
    int len = 0;
    Req view(26, Bytes(kAp, kAp + 6));
    ASSERT_EQ(get_bat_ssid_data_req_only(view.p, buf, &len), AC_RET_OK);
    EXPECT_EQ(Bytes(buf, buf + 32), field({}));
    EXPECT_EQ(Bytes(buf + 32, buf + 64), field(kDisabledUtf8));
    Req basic(137, Bytes(kAp, kAp + 6));
    ASSERT_EQ(get_bat_ssid_basic_data_req_only(basic.p, buf, &len), AC_RET_OK);
    EXPECT_EQ(Bytes(buf + 32, buf + 64), field(kDisabledUtf8));

    // Requests: only the UTF-8 texts are markers; the GB2312 bytes are names
    // of policies that are not stored, which change nothing.
    const std::vector<Bytes> ssid_utf8 = {kNoPolicyUtf8, kDisabledUtf8, kNoPolicyUtf8, kNoPolicyUtf8,
                                          kNoPolicyUtf8, kNoPolicyUtf8, kNoPolicyUtf8, kNoPolicyUtf8,
                                          kNoPolicyUtf8, kNoPolicyUtf8, kNoPolicyUtf8, kNoPolicyUtf8};
    std::vector<Bytes> ssid_gb(12, kNoPolicyGb);
    ssid_gb[1] = kDisabledGb;
    struct Case {
        const char *what;
        int (*handler)(const AC_MSG_PKT *);
        uint16_t type;
        std::vector<Bytes> names;
        int result;
        int queued;
    } cases[] = {
        {"SSID slots, UTF-8", set_wtp_wl_basic_mult, 133, ssid_utf8, AC_RET_OK, 1},
        {"SSID slots, GB2312", set_wtp_wl_basic_mult, 133, ssid_gb, AC_RET_ERROR, 0},
        {"radios, UTF-8", set_wtp_wl_rf_mult, 136, {kDisabledUtf8, kNoPolicyUtf8}, AC_RET_OK, 1},
        {"radios, GB2312", set_wtp_wl_rf_mult, 136, {kDisabledGb, kNoPolicyGb}, AC_RET_ERROR, 0},
        // The AP-login step of the advanced settings: a name that is no
        // marker is read from the store (all zero when absent) and pushed.
        {"AP login, UTF-8", set_wtp_password_config, 4, {{}, {}, kNoPolicyUtf8, {}}, AC_RET_OK, 0},
        {"AP login, GB2312", set_wtp_password_config, 4, {{}, {}, kNoPolicyGb, {}}, AC_RET_OK, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Req r(c.type, with_names(c.names));
        EXPECT_EQ(c.handler(r.p), c.result);
        EXPECT_EQ(take_queued(), c.queued);
    }
}

TEST_F(CloudTexts, AlarmMailSubjectIsGb2312WhateverTheLanguage)
{
    const Bytes subject = {'A', 'P', 0xb8, 0xe6, 0xbe, 0xaf, 0xc8, 0xd5, 0xd6, 0xbe};
    for (const char *lang : {"en", "cn"}) {
        SCOPED_TRACE(lang);
        ac_sys_lang_set(lang);
        CONFIG_ALARM_EVENT e;
        std::memset(&e, 0, sizeof e);
        std::snprintf(reinterpret_cast<char *>(e.mailName), sizeof e.mailName, "ops@example.test");
        std::snprintf(reinterpret_cast<char *>(e.mailPwd), sizeof e.mailPwd, "pw");
        e.mailInterTime = 7;
        {
            ac_lock_guard hold(g_mail_mutex);
            ASSERT_EQ(init_alarm_mail(&e, "/var/alarm/acct"), AC_RET_OK);
            const MAIL_INFO_SMTP *m = alarm_logs_mail_info;
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(Bytes(m->subject, m->subject + std::strlen(m->subject)), subject);
            EXPECT_STREQ(m->server_host, "smtp.example.test");
            EXPECT_STREQ(m->user_name, "ops");
            EXPECT_STREQ(m->to_mail, "ops@example.test");
            EXPECT_STREQ(m->mail_file_path, "/var/alarm/acct");
            EXPECT_EQ(m->mail_interTime, 7);
        }
        mail_accounts_clear();
    }
}

TEST_F(CloudTexts, DefaultAdsAreStoredInUtf8AndTheLanguageFileNamesTheInterfaceLanguage)
{
    // "默认广告", the Chinese default ad's name.
    const std::string cn_name = "\xe9\xbb\x98\xe8\xae\xa4\xe5\xb9\xbf\xe5\x91\x8a";
    struct Case {
        const char *sys_lang;
        const char *lang;
        const char *table;
        std::string name;
    } cases[] = {
        {"cn", "en", PORTAL_AD_TABLE_EN_BACK, "Default ad"},
        {"en", "cn", PORTAL_AD_TABLE_CN_BACK, cn_name},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        ac_sys_lang_set(c.sys_lang);
        ASSERT_EQ(init_default_portal_ad_config(c.lang, c.table), AC_RET_OK);
        EXPECT_EQ(sqltest::raw_column(sqltest::kPolicyFile, std::string("select name from ") + c.table),
                  std::vector<std::string>{c.name});
        EXPECT_EQ(sqltest::root().read("/mnt/s_brcmnand/cur_ad_lang"), std::string(c.sys_lang) + "\n");
    }
}

} // namespace
