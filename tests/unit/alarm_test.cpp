// AP alarms: the texts of each kind in both languages, the queued record,
// the processing into the system log and the alarm file, the mail accounts,
// and the pieces of the mail (base64, head, dot-stuffed body, msmtp files,
// the checks that keep control characters out of the dialogue).
#include "mail_alarm.h"
#include "main.h"
#include "pc_alarm.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ac_env.h"
#include "ac_sql_ap.h"
#include "acwtp_upgrade.h"
#include "scratch_root.h"

using Bytes = std::vector<uint8_t>;

// ---- What the daemon's other parts provide ----


int load_ap_portal_ad_config(void)
{
    return 0;
}

namespace {
// The UTF-8 name "中文" and its GB2312 bytes, as the conversion gives them.
const std::string kUtf8Name = "\xe4\xb8\xad\xe6\x96\x87";
const std::string kGbName = "\xd6\xd0\xce\xc4";
} // namespace

extern "C" int is_cn_encode(const char *text)
{
    return std::string(text).find(kUtf8Name) != std::string::npos ? 2 : 0;
}

extern "C" char *set_cn_ssid_encode(const char *target, const char *text, char *dest)
{
    std::string t(text);
    if (std::string(target) == "gb2312")
        for (size_t p; (p = t.find(kUtf8Name)) != std::string::npos;)
            t.replace(p, kUtf8Name.size(), kGbName);
    std::snprintf(dest, 128, "%s", t.c_str());
    return dest;
}

namespace {

struct Env : ::testing::Environment {
    std::unique_ptr<actest::ScratchRoot> root;
    void SetUp() override
    {
        root = std::make_unique<actest::ScratchRoot>();
        setenv("AC_ROOT", root->dir().c_str(), 1);
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override { root.reset(); }
};
Env *g_env = static_cast<Env *>(::testing::AddGlobalTestEnvironment(new Env));

Bytes bytes(const char *s)
{
    return Bytes(s, s + std::strlen(s));
}

using Mac = std::array<uint8_t, 6>;
const Mac kMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x2a};

CONFIG_ALARM_EVENT event(bool mail, const char *addr = "alarm@example.test", const char *pwd = "s3cret",
                         bool pc = false)
{
    CONFIG_ALARM_EVENT e;
    std::memset(&e, 0, sizeof e);
    e.mailEnable = mail;
    std::snprintf(reinterpret_cast<char *>(e.mailName), sizeof e.mailName, "%s", addr);
    std::snprintf(reinterpret_cast<char *>(e.mailPwd), sizeof e.mailPwd, "%s", pwd);
    e.mailInterTime = 5;
    e.pcEnable = pc;
    e.pcIpAddr = htonl(0x7f000001);
    return e;
}

// An AP in the table with a name, alarm settings and alarm policy.
void put_ap(const Mac &mac, const std::string &name, const CONFIG_ALARM_EVENT &ev, const std::string &policy)
{
    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *old = apconfig_hnode_find(mac.data(), apconfig_hash_func(mac.data()));
    APCONFIG *n = old ? old : apconfig_alloc();
    ASSERT_NE(n, nullptr);
    std::memcpy(n->ethaddr, mac.data(), 6);
    std::memset(n->info_basic.apname.ap_name, 0, 32);
    std::memcpy(n->info_basic.apname.ap_name, name.data(), std::min<size_t>(32, name.size()));
    n->info_basic.apname.ap_name_length = static_cast<uint8_t>(std::min<size_t>(32, name.size()));
    n->info_event = ev;
    std::memset(n->p_alarm_name, 0, sizeof n->p_alarm_name);
    std::memcpy(n->p_alarm_name, policy.data(), std::min<size_t>(32, policy.size()));
    if (!old)
        apconfig_hnode_add(n);
}

// Raises an alarm and processes it as the protocol sender does.
int raise_and_process(int kind, const Mac &mac = kMac)
{
    EXPECT_EQ(trigger_assem_logs(kind, mac.data()), 0);
    ACWTP_MSG_TABLE *rec = acwtp_msg_list_take_first();
    EXPECT_NE(rec, nullptr);
    if (!rec)
        return -1;
    int ret = manage_proto_alarm_req(rec);
    acwtp_msg_free(rec);
    return ret;
}

std::string messages() { return g_env->root->read("/var/log/messages"); }
std::string alarm_file(const std::string &policy) { return g_env->root->read("/var/" + policy); }

class Alarm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ac_sys_lang_set("en");
        g_env->root->write("/var/log/messages", "");
        mail_accounts_clear();
    }
    void TearDown() override { mail_accounts_clear(); }
};

} // namespace

// ---- Texts ----

// Every kind's label and text in English and in GB2312, and its PC numbers,
// against the bytes written out by hand.
TEST(AlarmTexts, EveryKindInBothLanguages)
{
    const Bytes kApState{'A', 'P', 0xd7, 0xb4, 0xcc, 0xac};
    struct Row {
        const char *label_en, *text_en;
        Bytes label_cn, text_cn;
        int pc_type, pc_subtype;
    };
    const Row rows[] = {
        {"Qos", "stream over limit.", {'Q', 'o', 's'},
         {0xc1, 0xf7, 0xc1, 0xbf, 0xb3, 0xac, 0xb3, 0xf6, 0xcf, 0xde, 0xd6, 0xc6, '.'}, 1, 0},
        {"HostNum", "users number over limit.", {0xbf, 0xcd, 0xbb, 0xa7, 0xb6, 0xcb, 0xca, 0xfd, 0xc1, 0xbf},
         {0xd3, 0xc3, 0xbb, 0xa7, 0xca, 0xfd, 0xc1, 0xbf, 0xb3, 0xac, 0xc9, 0xcf, 0xcf, 0xde, '.'}, 2, 0},
        {"APState", "ipaddr changed.", kApState, {'I', 'P', 0xb5, 0xd8, 0xd6, 0xb7, 0xb8, 0xc4, 0xb1, 0xe4, '.'}, 0, 6},
        {"APState", "link down.", kApState,
         {0xcd, 0xd1, 0xc0, 0xeb, 'A', 'C', 0xb5, 0xc4, 0xb9, 0xdc, 0xc0, 0xed, '.'}, 0, 5},
        {"APState", "link up.", kApState,
         {0xbc, 0xd3, 0xc8, 0xeb, 'A', 'C', 0xb5, 0xc4, 0xb9, 0xdc, 0xc0, 0xed, 0xc1, 0xd0, 0xb1, 0xed, '.'}, 0, 1},
        {"APState", " echo failed.", kApState, {' ', 0xce, 0xac, 0xc1, 0xb4, 0xca, 0xa7, 0xb0, 0xdc, '.'}, 0, 3},
        {"APState", "config falied.", kApState,
         {0xc5, 0xe4, 0xd6, 0xc3, 0xcf, 0xc2, 0xb7, 0xa2, 0xca, 0xa7, 0xb0, 0xdc, '.'}, 0, 4},
        {"APState", "discover failed.", kApState, {0xb7, 0xa2, 0xcf, 0xd6, 0xca, 0xa7, 0xb0, 0xdc, '.'}, 0, 2},
    };
    for (int k = 0; k < 8; k++) {
        SCOPED_TRACE(k);
        const alarm_text *t = alarm_text_of(k);
        EXPECT_STREQ(t->label_en, rows[k].label_en);
        EXPECT_STREQ(t->text_en, rows[k].text_en);
        EXPECT_EQ(bytes(t->label_cn), rows[k].label_cn);
        EXPECT_EQ(bytes(t->text_cn), rows[k].text_cn);
        EXPECT_EQ(t->pc_type, rows[k].pc_type);
        EXPECT_EQ(t->pc_subtype, rows[k].pc_subtype);
    }
    for (int k : {-1, 8, 200, -56}) {
        const alarm_text *t = alarm_text_of(k);
        EXPECT_STREQ(t->label_en, "");
        EXPECT_STREQ(t->text_cn, "");
    }
}

// ---- Raising ----

TEST(AlarmRaise, QueuesTheTenByteRecord)
{
    ASSERT_EQ(trigger_assem_logs(VARNO_ALARM_ECHO_FAILED, kMac.data()), 0);
    ACWTP_MSG_TABLE *rec = acwtp_msg_list_take_first();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->flags, PROTO_MSG);
    EXPECT_EQ(rec->type, 11);
    EXPECT_EQ(rec->ap_num, 1);
    EXPECT_EQ(rec->num_flag, 0);
    EXPECT_EQ(rec->send_times, 0);
    ASSERT_EQ(rec->length, 10u);
    Bytes got(10);
    ASSERT_TRUE(acwtp_msg_read(rec, 0, got.data(), 10));
    EXPECT_EQ(got, (Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x2a, 0x05, 0x00, 0x00, 0x00}));
    acwtp_msg_free(rec);
    // A kind from an AP's byte -56 goes through unchanged.
    ASSERT_EQ(trigger_assem_logs(-56, kMac.data()), 0);
    rec = acwtp_msg_list_take_first();
    ASSERT_TRUE(acwtp_msg_read(rec, 6, got.data(), 4));
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{0xc8, 0xff, 0xff, 0xff}));
    acwtp_msg_free(rec);
}

// ---- Processing ----

TEST_F(Alarm, LogFileAndNumberingInEnglishAndChinese)
{
    put_ap(kMac, "lobby", event(true), "pol1");
    ASSERT_EQ(raise_and_process(VARNO_ALARM_AP_STATUS_LINK_DOWN), AC_RET_ERROR); // no PC alarm
    EXPECT_EQ(messages(), "9\tAPState:AP(lobby MAC = 02:00:00:00:00:2a) link down.\n");

    const unsigned first = g_alarm_entry_num;
    ac_sys_lang_set("cn");
    raise_and_process(VARNO_ALARM_STATUS_LINKUP);
    // The system log stays English.
    EXPECT_EQ(messages(), "9\tAPState:AP(lobby MAC = 02:00:00:00:00:2a) link down.\n"
                          "9\tAPState:AP(lobby MAC = 02:00:00:00:00:2a) link up.\n");
    const std::string ts = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";
    const std::string want = std::to_string(first) + "\\.\\t\\t" + ts +
                             "\\tAPState:AP\\(lobby MAC = 02:00:00:00:00:2a\\) link down\\.\\n\\n\\n" +
                             std::to_string(first + 1) + "\\.\\t\\t" + ts + "\\tAP\xd7\xb4\xcc\xac" +
                             ":AP\\(lobby MAC = 02:00:00:00:00:2a\\) \xbc\xd3\xc8\xeb" "AC\xb5\xc4\xb9\xdc\xc0\xed\xc1\xd0\xb1\xed"
                             "\\.\\n\\n\\n";
    EXPECT_TRUE(std::regex_match(alarm_file("pol1"), std::regex(want))) << alarm_file("pol1");
}

TEST_F(Alarm, ApTextForms)
{
    const std::string n32(32, 'n');
    struct Case {
        std::string name;
        std::string text;
    } cases[] = {
        {"", "AP(MAC = 02:00:00:00:00:2a)"},
        {n32, "AP(" + n32 + " MAC = 02:00:00:00:00:2a)"},
    };
    for (const auto &c : cases) {
        g_env->root->write("/var/log/messages", "");
        put_ap(kMac, c.name, event(false), "pol1");
        raise_and_process(VARNO_ALARM_CONFIG_FAILED);
        EXPECT_EQ(messages(), "9\tAPState:" + c.text + " config falied.\n");
    }
}

// A UTF-8 name goes to the file in GB2312 and to the system log unchanged.
TEST_F(Alarm, Utf8NameIsWrittenInGb2312ToTheFile)
{
    put_ap(kMac, kUtf8Name, event(true), "utf");
    raise_and_process(VARNO_ALARM_QOS);
    EXPECT_EQ(messages(), "9\tQos:AP(" + kUtf8Name + " MAC = 02:00:00:00:00:2a) stream over limit.\n");
    EXPECT_NE(alarm_file("utf").find("Qos:AP(" + kGbName + " MAC"), std::string::npos) << alarm_file("utf");
}

// Kinds outside 0..7: one entry of log type 0, nothing else.
TEST_F(Alarm, UnknownKindLogsTypeZeroOnly)
{
    put_ap(kMac, "x", event(true, "a@b.c", "p", true), "unk");
    for (int kind : {8, -56}) {
        g_env->root->write("/var/log/messages", "");
        EXPECT_EQ(raise_and_process(kind), 0);
        EXPECT_EQ(messages(), "0\t:AP(x MAC = 02:00:00:00:00:2a) \n");
    }
    EXPECT_FALSE(g_env->root->exists("/var/unk"));
    MAIL_INFO_SMTP *none;
    {
        ac_lock_guard hold(g_mail_mutex);
        none = alarm_logs_mail_info;
    }
    EXPECT_EQ(none, nullptr);
}

// Mail off: no file; names that are not one file-name component get no file
// at all.
TEST_F(Alarm, FileOnlyWithMailAndAFileName)
{
    put_ap(kMac, "x", event(false), "nomail");
    raise_and_process(VARNO_ALARM_QOS);
    EXPECT_FALSE(g_env->root->exists("/var/nomail"));
    for (const char *bad : {".", "..", "a/b", "../ac_socket", "/", "pol~"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(alarm_policy_name_ok(bad));
        testing::internal::CaptureStdout();
        EXPECT_EQ(produce_alarm_logfile("line", bad), 0);
        testing::internal::GetCapturedStdout();
    }
    EXPECT_FALSE(g_env->root->exists("/ac_socket"));
    EXPECT_FALSE(g_env->root->exists("/var/pol~"));
    for (const std::string good : {"pol", "a.b", "...", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "x\ny", "~pol"})
        EXPECT_TRUE(alarm_policy_name_ok(good.c_str())) << good;
    // An unknown AP loses its alarm.
    const Mac other{0x02, 0, 0, 0, 0, 0x77};
    EXPECT_EQ(raise_and_process(VARNO_ALARM_QOS, other), AC_RET_ERROR);
}

// ---- The alarm file ----

// The alarm file is "/var/" and the policy name, whatever its bytes (blanks,
// GB2312 text). A name that is not one file-name component, that ends in the
// side file's "~" or that is one of the system's own names in "/var" gets no
// file and one error line, and the system's file keeps its content.
TEST_F(Alarm, AlarmFileNameGuard)
{
    const std::string gb_name = "\xb8\xe6\xbe\xaf"; // a GB2312 name
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"pol-a", true}, {"Pol_1.x", true}, {"...", true}, {"port", true}, {"portal", true},
        {"port1a", true}, {"imagex", true}, {"image_x", true}, {"log-alarms", true}, {"run-1", true},
        {std::string(31, 'z'), true}, {"pol a", true}, {"a:b", true}, {gb_name, true}, {"x\ny", true},
        {"\xb8\xe6 " + gb_name + "~x", true}, {"-pol", true},
        // Not one component, or the side file's name.
        {".", false}, {"..", false}, {"a/b", false}, {"../x", false}, {"/", false}, {"pol~", false},
        {gb_name + "~", false},
        // The system's own files, their families and directories.
        {"ac_socket", false}, {"sys_lang", false}, {"tag.cfg", false}, {"user.cfg", false},
        {"logs.txt", false}, {"Hrv_datalogs.db", false}, {"Hrv_datalogs.db-journal", false},
        {"config_ac.cfg", false}, {"config_master_ac.cfg", false}, {"config_cloud_ac.cfg", false},
        {"msmtp.cfg", false}, {"msmtp.mail", false}, {"msmtpfortest.cfg", false}, {"msmtpfortest.mail", false},
        {"apimage", false}, {"apimage.part", false}, {"cur_apimage_type", false},
        {"cur_apimage_product_id", false}, {"image", false}, {"image.part", false}, {"cur_acimage_type", false},
        {"tmp_cfg.cfg", false}, {"x1_image", false}, {"_image", false}, {"port0", false}, {"port12", false},
        {"log", false}, {"run", false}, {"lock", false}, {"tmp", false}, {"lib", false}, {"board", false},
        {"flash", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(alarm_policy_name_ok(c.name.c_str()), c.ok);
        // The system's file stands where the alarm file would (a directory,
        // such as "log", stays as it is).
        const bool one_component = c.name.find('/') == std::string::npos && c.name != "." && c.name != ".." &&
                                   !std::filesystem::is_directory(g_env->root->path("/var/" + c.name));
        if (one_component)
            g_env->root->write("/var/" + c.name, "system's own\n");
        testing::internal::CaptureStdout();
        int written = produce_alarm_logfile("Qos:AP(x) line", c.name.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(written, c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_NE(alarm_file(c.name).find("\tQos:AP(x) line\n\n\n"), std::string::npos);
            EXPECT_EQ(out.find("Error->"), std::string::npos) << out;
        } else {
            if (one_component) {
                EXPECT_EQ(g_env->root->read("/var/" + c.name), "system's own\n");
            }
            EXPECT_NE(out.find("Error->"), std::string::npos);
            EXPECT_NE(out.find("no alarm file"), std::string::npos) << out;
        }
        if (one_component)
            std::remove(g_env->root->path("/var/" + c.name).c_str());
    }
    EXPECT_FALSE(g_env->root->exists("/x"));
    // A name of 32 characters names its file by the first 31.
    EXPECT_EQ(produce_alarm_logfile("line", std::string(32, 'y').c_str()), 1);
    EXPECT_TRUE(g_env->root->exists("/var/" + std::string(31, 'y')));
}

// The alarm file is never reached through a symbolic link, for appending,
// mailing or cutting.
TEST_F(Alarm, AlarmFileIsNotFollowedThroughALink)
{
    g_env->root->write("/var/target", "not an alarm file\n");
    const std::string link = g_env->root->path("/var/linked");
    std::remove(link.c_str());
    ASSERT_EQ(symlink(g_env->root->path("/var/target").c_str(), link.c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(produce_alarm_logfile("line", "linked"), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fopen the file failed"), std::string::npos) << out;
    {
        ac_lock_guard hold(g_mail_mutex);
        std::string text;
        EXPECT_FALSE(alarm_file_read("/var/linked", &text));
        testing::internal::CaptureStdout();
        alarm_file_cut_front("/var/linked", 5);
        testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(g_env->root->read("/var/target"), "not an alarm file\n");
}

namespace {

// The entries of an alarm file: number and line, in file order; false when
// the file is anything but whole entries.
bool entries_of(const std::string &file, std::vector<std::pair<unsigned, std::string>> *out)
{
    static const std::regex entry("(\\d+)\\.\\t\\t\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t([^\\n]*)\\n\\n\\n");
    out->clear();
    auto it = file.cbegin();
    std::smatch m;
    while (it != file.cend()) {
        if (!std::regex_search(it, file.cend(), m, entry, std::regex_constants::match_continuous))
            return false;
        out->emplace_back(static_cast<unsigned>(std::stoul(m[1])), m[2]);
        it = m[0].second;
    }
    return true;
}

// Captures standard output (the error lines) while it lives; what it holds
// when a check fails meanwhile goes to standard error, failure reports
// included.
class StdoutCapture {
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture()
    {
        if (!active_)
            return;
        const std::string out = testing::internal::GetCapturedStdout();
        if (::testing::Test::HasFailure())
            std::fputs(out.c_str(), stderr);
    }
    std::string take()
    {
        active_ = false;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool active_ = true;
};

// A line of `n` characters that names its entry.
std::string line_of(int i, size_t n = 200)
{
    std::string l = "line " + std::to_string(i) + " ";
    l.resize(n, 'x');
    return l;
}

} // namespace

// A policy refused a file still has its alarms mailed: its account is made,
// its entries are held in memory (as a file would be, and within the same
// bound), the mail check reads and cuts them there, and the system's file of
// that name is never touched. The refusal is said once per policy.
TEST_F(Alarm, PolicyRefusedAFileIsMailedFromMemory)
{
    g_env->root->write("/var/ac_socket", "system's own\n");
    put_ap(kMac, "x", event(true, "ops@example.test", "pw1"), "ac_socket");
    testing::internal::CaptureStdout();
    raise_and_process(VARNO_ALARM_QOS);
    raise_and_process(VARNO_ALARM_APNUMBER);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("no alarm file"), out.rfind("no alarm file")) << out;
    EXPECT_NE(out.find("alarm policy \"ac_socket\""), std::string::npos) << out;
    {
        ac_lock_guard hold(g_mail_mutex);
        MAIL_INFO_SMTP *m = alarm_logs_mail_info;
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->mail_file_path, "/var/ac_socket");
        EXPECT_EQ(m->send_en, 1);
        EXPECT_EQ(send_alarm_condition(1000, m), 1);
        std::string held;
        ASSERT_TRUE(alarm_file_read(m->mail_file_path, &held));
        std::vector<std::pair<unsigned, std::string>> e;
        ASSERT_TRUE(entries_of(held, &e)) << held;
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0].second, "Qos:AP(x MAC = 02:00:00:00:00:2a) stream over limit.");
        EXPECT_EQ(e[1].second, "HostNum:AP(x MAC = 02:00:00:00:00:2a) users number over limit.");
        // Mailed: the front that went is cut, then the rest.
        const size_t first = held.find("\n\n\n") + 3;
        alarm_file_cut_front(m->mail_file_path, first);
        ASSERT_TRUE(alarm_file_read(m->mail_file_path, &held));
        EXPECT_TRUE(entries_of(held, &e) && e.size() == 1u) << held;
        alarm_file_cut_front(m->mail_file_path, held.size());
        EXPECT_FALSE(alarm_file_exists(m->mail_file_path));
        EXPECT_EQ(send_alarm_condition(1000, m), 0);
    }
    EXPECT_EQ(g_env->root->read("/var/ac_socket"), "system's own\n");
    // Held entries keep the bound of a file.
    StdoutCapture capture;
    for (int i = 0; i < 400; i++)
        ASSERT_EQ(produce_alarm_logfile(line_of(i).c_str(), "ac_socket"), 0);
    ac_lock_guard hold(g_mail_mutex);
    std::string held;
    ASSERT_TRUE(alarm_file_read("/var/ac_socket", &held));
    EXPECT_LE(held.size(), 65536u);
    EXPECT_GT(held.size(), 65536u - 300);
    std::vector<std::pair<unsigned, std::string>> e;
    ASSERT_TRUE(entries_of(held, &e));
    EXPECT_EQ(e.back().second, line_of(399));
}

// The mail check's lines name the policy's file as the other alarm lines
// do, its GB2312 text and control bytes as \xNN: a mail that fails (an
// account whose password holds a control byte, which no transport takes)
// and an alarm file that cannot be read for its mail (a directory now).
TEST_F(Alarm, MailLinesPrintThePolicyNamePrintable)
{
    const std::string unsent = "\xb8\xe6\x01u", unread = "\xb8\xe6\x1br";
    const Mac other{0x02, 0x00, 0x00, 0x00, 0x00, 0x2b};
    put_ap(kMac, "x", event(true, "ops@example.test", "pw\x01"), unsent);
    put_ap(other, "y", event(true, "ops2@example.test", "pw2"), unread);
    raise_and_process(VARNO_ALARM_QOS);
    raise_and_process(VARNO_ALARM_QOS, other);
    const std::string dir = g_env->root->path("/var/" + unread);
    ASSERT_EQ(std::remove(dir.c_str()), 0);
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);

    StdoutCapture capture;
    mail_send_check();
    const std::string out = capture.take();
    ::rmdir(dir.c_str());
    std::remove(g_env->root->path("/var/" + unsent).c_str());
    EXPECT_NE(out.find("--mail of /var/\\xb8\\xe6\\x01u failed;"), std::string::npos) << out;
    EXPECT_NE(out.find("--read /var/\\xb8\\xe6\\x1br failed: "), std::string::npos) << out;
    EXPECT_EQ(out.find_first_of("\x01\x1b\xb8"), std::string::npos) << out;
}

// A file whose mail keeps failing stays within 64 KiB: each append drops
// as few whole entries from the front as it must. The error line saying so
// comes a few times a second at most, as an AP's datagram raises an alarm.
TEST_F(Alarm, AlarmFileKeepsAtMost64KiB)
{
    std::remove(g_env->root->path("/var/bounded").c_str());
    const unsigned first = g_alarm_entry_num + 1;
    unsigned front = first;
    int drops = 0;
    StdoutCapture capture;
    for (int i = 0; i < 400; i++) {
        ASSERT_EQ(produce_alarm_logfile(line_of(i).c_str(), "bounded"), 1);
        const std::string file = alarm_file("bounded");
        ASSERT_LE(file.size(), 65536u) << i;
        std::vector<std::pair<unsigned, std::string>> e;
        ASSERT_TRUE(entries_of(file, &e)) << i;
        ASSERT_FALSE(e.empty());
        if (e.front().first != front) {
            drops++;
            front = e.front().first;
        }
        // Contiguous up to the one just written; no room for one more old one.
        EXPECT_EQ(e.back().first, first + static_cast<unsigned>(i));
        EXPECT_EQ(e.back().second, line_of(i));
        EXPECT_EQ(e.size(), e.back().first - e.front().first + 1);
        if (front != first) {
            const size_t dropped_last = std::to_string(front - 1).size() + 226;
            EXPECT_GT(file.size() + dropped_last, 65536u) << i;
        }
    }
    const std::string out = capture.take();
    EXPECT_GT(drops, 0);
    std::regex line("Error->[^\\n]*alarm file /var/bounded keeps at most 65536 bytes: dropped its \\d+ oldest entries");
    const auto lines = std::distance(std::sregex_iterator(out.begin(), out.end(), line), std::sregex_iterator());
    EXPECT_GE(lines, 1) << out;
    EXPECT_LT(lines, drops) << out;
}

// Another program (the web interface) reading the file while entries are
// dropped from its front sees the file before or after, never a mix of the
// two: read in small pieces, every read is contiguous whole entries (and
// perhaps part of the one being appended).
TEST_F(Alarm, AReaderNeverSeesAFileHalfRewritten)
{
    const std::string path = g_env->root->path("/var/readers");
    std::remove(path.c_str());
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<bool> torn{false};
    std::thread reader([&] {
        while (!done.load()) {
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            std::string file;
            char buf[100];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                file.append(buf, static_cast<size_t>(n));
            ::close(fd);
            // An entry being appended may be read in part, as with any log:
            // only what ends the last whole entry counts.
            const size_t whole = file.rfind("\n\n\n");
            file.resize(whole == std::string::npos ? 0 : whole + 3);
            std::vector<std::pair<unsigned, std::string>> e;
            if (file.empty())
                continue;
            reads++;
            if (!entries_of(file, &e) || e.size() != e.back().first - e.front().first + 1)
                torn = true;
        }
    });
    StdoutCapture capture;
    for (int i = 0; i < 600; i++)
        ASSERT_EQ(produce_alarm_logfile(line_of(i).c_str(), "readers"), 1);
    // Until the reader has seen the file many times over.
    for (int i = 0; i < 2000 && !torn.load(); i++)
        ASSERT_EQ(produce_alarm_logfile(line_of(i).c_str(), "readers"), 1);
    done = true;
    reader.join();
    capture.take();
    EXPECT_GT(reads.load(), 0);
    EXPECT_FALSE(torn.load()) << "a read saw a mix of the file before and after a drop";
}

// While a mail of the file is on its way, the appender may drop entries
// from the front that the mail carries: once sent, only what is still at
// the front of what was mailed is cut, so no later entry is lost and the
// file still begins with a whole entry.
TEST_F(Alarm, MailedFrontIsCutOnceWhateverTheBoundDroppedMeanwhile)
{
    struct Case {
        const char *name;
        int before, after;  // entries written before the mail's read, and while it is sent
    } cases[] = {
        {"nothing dropped", 3, 2},
        {"part of the mailed front dropped", 300, 2},
        {"all of it and more dropped", 3, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(g_env->root->path("/var/inflight").c_str());
        StdoutCapture capture;
        for (int i = 0; i < c.before; i++)
            ASSERT_EQ(produce_alarm_logfile(line_of(i).c_str(), "inflight"), 1);
        const unsigned last_mailed = g_alarm_entry_num;
        {
            ac_lock_guard hold(g_mail_mutex);
            std::string body;
            ASSERT_TRUE(alarm_file_read("/var/inflight", &body));
            mail_file_sending("/var/inflight", body.size());
        }
        for (int i = 0; i < c.after; i++)
            ASSERT_EQ(produce_alarm_logfile(line_of(1000 + i).c_str(), "inflight"), 1);
        std::string before_cut = alarm_file("inflight");
        {
            ac_lock_guard hold(g_mail_mutex);
            alarm_file_cut_front("/var/inflight", mail_file_sent("/var/inflight"));
        }
        capture.take();
        std::vector<std::pair<unsigned, std::string>> was, left;
        ASSERT_TRUE(entries_of(before_cut, &was));
        ASSERT_TRUE(entries_of(alarm_file("inflight"), &left)) << alarm_file("inflight").substr(0, 80);
        // Exactly the entries written after the mail's read that the bound kept.
        std::vector<std::pair<unsigned, std::string>> want;
        for (const auto &e : was)
            if (e.first > last_mailed)
                want.push_back(e);
        EXPECT_EQ(left, want);
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(left.back().second, line_of(1000 + c.after - 1));
    }
}

TEST(AlarmPc, DatagramText)
{
    ACWTP_ALARM_MSG a{};
    a.type = VARNO_ALARM_ECHO_FAILED;
    std::snprintf(a.apname, sizeof a.apname, "AP(MAC = 02:00:00:00:00:2a)");
    char out[256];
    size_t n = alarm_pc_payload(&a, 86400 + 3 * 3600 + 4 * 60 + 5, out, sizeof out);
    EXPECT_EQ(std::string(out, n), "AP(MAC = 02:00:00:00:00:2a)\t1970-01-02 03:04:05\t0\t3\t");
    CONFIG_ALARM_EVENT off = event(false);
    EXPECT_EQ(acmsg_alarm_pc_log(&a, &off), AC_RET_ERROR);
}

// ---- Accounts ----

TEST_F(Alarm, AccountsFollowTheSettings)
{
    ac_sys_lang_set("cn");
    put_ap(kMac, "x", event(true, "ops@example.test", "pw1"), "acct");
    raise_and_process(VARNO_ALARM_QOS);
    {
        ac_lock_guard hold(g_mail_mutex);
        MAIL_INFO_SMTP *m = alarm_logs_mail_info;
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->next, nullptr);
        EXPECT_STREQ(m->server_host, "smtp.example.test");
        EXPECT_STREQ(m->user_name, "ops");
        EXPECT_STREQ(m->user_password, "pw1");
        EXPECT_STREQ(m->from_mail, "ops@example.test");
        EXPECT_STREQ(m->to_mail, "ops@example.test");
        EXPECT_EQ(bytes(m->subject), (Bytes{'A', 'P', 0xb8, 0xe6, 0xbe, 0xaf, 0xc8, 0xd5, 0xd6, 0xbe}));
        EXPECT_STREQ(m->mail_file_path, "/var/acct");
        EXPECT_EQ(m->mail_interTime, 5);
        EXPECT_EQ(m->send_en, 1);   // the entry was written
        EXPECT_EQ(m->last_mail_timep, 0);
        EXPECT_EQ(send_alarm_condition(1000, m), 1);
        m->last_mail_timep = 1000;
        EXPECT_EQ(send_alarm_condition(1000 + 299, m), 0);
        EXPECT_EQ(send_alarm_condition(1000 + 300, m), 1);
        EXPECT_EQ(send_alarm_condition(1000 - 300, m), 1);   // clock set back
    }
    // A changed password drops the account and makes a new one.
    ac_sys_lang_set("en");
    put_ap(kMac, "x", event(true, "ops@example.test", "pw2"), "acct");
    raise_and_process(VARNO_ALARM_QOS);
    {
        ac_lock_guard hold(g_mail_mutex);
        MAIL_INFO_SMTP *m = alarm_logs_mail_info;
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->next, nullptr);
        EXPECT_STREQ(m->user_password, "pw2");
        EXPECT_STREQ(m->subject, "Alert log");
        EXPECT_EQ(m->send_en, 1);
    }
    // An address without an at sign makes none.
    mail_accounts_clear();
    put_ap(kMac, "x", event(true, "nobody", "pw"), "acct");
    raise_and_process(VARNO_ALARM_QOS);
    ac_lock_guard hold(g_mail_mutex);
    EXPECT_EQ(alarm_logs_mail_info, nullptr);
}

TEST(AlarmTime, StrToTime)
{
    EXPECT_EQ(strToTime("1970-01-02 00:00:10"), 86410);
    EXPECT_EQ(strToTime("0000-01-02 00:00:10"), 0);
    EXPECT_EQ(strToTime("junk"), 0);
}

// ---- Mail pieces ----

TEST(MailPieces, Base64ByRfc4648)
{
    struct {
        const char *in, *out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
                 {"\xff\xfe\xfd", "//79"}};
    for (const auto &c : cases) {
        char out[64];
        base64Encode(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // 32 characters fit the 64-byte buffers with room to spare.
    char out[64];
    base64Encode(std::string(32, 'a').c_str(), out, sizeof out);
    EXPECT_EQ(std::strlen(out), 44u);
}

TEST(MailPieces, BodyIsDotStuffedWithCrlf)
{
    struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a\nb\n", "a\r\nb\r\n"},
        {".a\n", "..a\r\n"},
        {"x\n.\n", "x\r\n..\r\n"},
        {"x\r\n.\r\nMAIL FROM:<e@v>\r\n", "x\r\n..\r\nMAIL FROM:<e@v>\r\n"},
        {"a.b\n..\n", "a.b\r\n...\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(smtp_body_stuffed(c.in), c.out) << c.in;
}

namespace {
MAIL_INFO_SMTP account(const char *addr = "ops@example.test", const char *pwd = "pw")
{
    MAIL_INFO_SMTP m{};
    const char *at = std::strchr(addr, '@');
    std::snprintf(m.server_host, sizeof m.server_host, "smtp.%s", at ? at + 1 : "");
    std::snprintf(m.user_name, sizeof m.user_name, "%.*s", at ? static_cast<int>(at - addr) : 0, addr);
    std::snprintf(m.user_password, sizeof m.user_password, "%s", pwd);
    std::snprintf(m.from_mail, sizeof m.from_mail, "%s", addr);
    std::snprintf(m.to_mail, sizeof m.to_mail, "%s", addr);
    std::snprintf(m.subject, sizeof m.subject, "Alert log");
    std::snprintf(m.mail_file_path, sizeof m.mail_file_path, "/var/p");
    return m;
}
} // namespace

TEST(MailPieces, HeadAsTheDialogueSendsIt)
{
    MAIL_INFO_SMTP m = account();
    EXPECT_EQ(smtp_mail_head(&m, 86400 + 3600),
              "Subject: Alert log, 01/02/70 01:00:00\r\nFrom: \"ops\" <ops@example.test>\r\nTo: ops@example.test\r\n"
              "Date: Fri, 02 Jan 1970 01:00:00 UTC\r\nContent-Type: text/plain\r\n\r\n\r\n");
}

TEST(MailPieces, MsmtpFiles)
{
    MAIL_INFO_SMTP m = account("ops@example.test", "p\"w\\ #x");
    EXPECT_EQ(msmtp_cfg_text(&m), "defaults\ntls on\ntls_certcheck on\ntls_trust_file \"" + g_env->root->dir() +
                                      "/etc/ssl/certs/ca-certificates.crt\"\ntls_starttls off\n\naccount default\n"
                                      "host smtp.example.test\nport 465\nfrom ops@example.test\nauth on\n"
                                      "user ops@example.test\npassword \"p\\\"w\\\\ #x\"\n");
    EXPECT_EQ(msmtp_mail_text(&m, "1.\t\tx\n\n\n"),
              "TO:ops@example.test\nFROM:ops@example.test\nSUBJECT:Alert log\n\n1.\t\tx\n\n\n");
}

// Anything that could add a command to the dialogue, a line to msmtp's
// configuration or an option to its command line makes the account unusable.
TEST(MailPieces, AccountChecks)
{
    struct {
        const char *addr, *pwd;
        bool ok;
    } cases[] = {
        {"ops@example.test", "pw", true},
        {"ops@example.test", "pass word", true},
        {"ops@example.test", "pw\npasswordeval rm", false},
        {"ops@example.test\r\nRCPT TO:<x@y>", "pw", false},
        {"-Xops@example.test", "pw", false},
        {"ops@exa mple.test", "pw", false},
        {"ops@example.test\x7f", "pw", false},
    };
    for (const auto &c : cases) {
        MAIL_INFO_SMTP m = account(c.addr, c.pwd);
        EXPECT_EQ(mail_account_ok(&m), c.ok) << c.addr << " / " << c.pwd;
    }
    MAIL_INFO_SMTP m = account();
    std::snprintf(m.to_mail, sizeof m.to_mail, "nobody");
    EXPECT_FALSE(mail_account_ok(&m));
    // Refused before anything is written or started.
    MAIL_INFO_SMTP bad = account("-C/tmp/evil@x.y", "pw");
    EXPECT_EQ(send_alarm_mail(&bad, "body"), 0);
    EXPECT_FALSE(g_env->root->exists("/var/msmtp.cfg"));
    EXPECT_EQ(send_alarm_mail(nullptr, "body"), 0);
}
