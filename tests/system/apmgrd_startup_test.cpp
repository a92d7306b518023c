// apmgrd's start-up and shut-down: the start log, the signal handlers, the
// database files it creates or brings up to date, and a start without a LAN
// address.
#include "apmgrd_rig.h"

#include <csignal>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace apmgrd_test {
namespace {

// Start-line formats of the threads that write one (pid, then thread id).
struct StartLine {
    // Takes two ints. Lines are compared whole, so the leading and trailing blanks of some formats
    // count.
    const char *fmt;
    bool required;  // threads of this daemon's own start-up and engine
};
// The position in this table is the index match_start_line returns, and the table's size is the
// number of lines SecondStartLogsOnlyItsOwnThreads waits for. A new entry changes both.
const StartLine kStartLines[] = {
    {"acmsg_cgi_thread pid:%d pthread_id:%d\n", true},
    {"thread_write_flash pid:%d pthread_id:%d\n", true},
    {" discovery_thread_handle pid:%d pthread_id:%d \n", true},
    {" manage_thread_handle pid:%d pthread_id:%d\n", true},
    {"echo_timer_check pid:%d pthread_id:%d\n", true},
};

// The index of the format a line is, with this pid; -1 when none.
int match_start_line(const std::string &line, int pid)
{
    // The test cannot know the thread id beforehand, so it is taken from the line itself. The
    // minus sign is allowed because an id printed with %d can come out negative.
    static const std::regex tid_re("pthread_id:(-?[0-9]+)");
    std::smatch m;
    if (!std::regex_search(line, m, tid_re))
        return -1;
    int tid = std::stoi(m[1]);
    for (size_t i = 0; i < std::size(kStartLines); ++i) {
        // The line is rebuilt from each format and has to match to the last character. With pid
        // 812, "echo_timer_check pid:812 pthread_id:-1208\n" gives index 4; with pid 813 the same
        // line gives -1.
        char want[128];
        std::snprintf(want, sizeof want, kStartLines[i].fmt, pid, tid);
        if (line == want)
            return static_cast<int>(i);
    }
    return -1;
}

using StartupTest = Daemon;

// Both runs share one scratch root, so the second start finds the first run's log in place and has
// to replace it.
TEST_F(StartupTest, SecondStartLogsOnlyItsOwnThreads)
{
    ASSERT_NO_FATAL_FAILURE(start());
    int first_pid = d_->pid();
    EXPECT_EQ(stop(), 0);

    ASSERT_NO_FATAL_FAILURE(start());
    int pid = d_->pid();
    // With equal pids the checks below could not tell the two runs' lines apart.
    ASSERT_NE(pid, first_pid);
    // Every thread logs as it starts; wait for all five.
    actest::wait_until([&] { return start_lines().size() == std::size(kStartLines); });

    // The result of the wait is not checked: after a time-out the checks below name the thread
    // that is missing.
    std::string log = root_->read("/etc/ac_conf");
    ASSERT_FALSE(log.empty());
    // start_lines() ends every line in a newline of its own, so a last line cut short in the file
    // shows only here.
    EXPECT_EQ(log.back(), '\n');
    std::set<int> seen;
    for (const std::string &line : start_lines()) {
        int i = match_start_line(line, pid);
        EXPECT_GE(i, 0) << "not a start line of this run: [" << line << "]";
        // insert() reports false for an index already in the set, which means that a thread logged
        // twice.
        EXPECT_TRUE(seen.insert(i).second) << "twice: " << line;
    }
    for (size_t i = 0; i < std::size(kStartLines); ++i) {
        if (kStartLines[i].required) {
            EXPECT_TRUE(seen.count(static_cast<int>(i))) << kStartLines[i].fmt << log;
        }
    }
    EXPECT_EQ(log.find("pid:" + std::to_string(first_pid) + " "), std::string::npos);
}

TEST_F(StartupTest, SignalsEndOrAreReported)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // SIGHUP is reported and the daemon goes on; SIGPIPE is ignored.
    d_->signal(SIGHUP);
    // The number in brackets is the signal's: 1 for SIGHUP, and further down 15 for SIGTERM and 13
    // for SIGPIPE.
    EXPECT_TRUE(d_->wait_output("apmgrd -> Bad_Sig_entry [1]...\n")) << d_->output();
    d_->signal(SIGPIPE);
    // A full round trip shows that the daemon still serves after both signals, which running()
    // alone would not.
    EXPECT_EQ(exchange(sock(), request(35, 0, {})), ack(35));
    EXPECT_TRUE(d_->running());

    // A client that leaves before the reply: the write fails, nothing ends.
    for (int i = 0; i < 3; ++i)
        exchange_and_hold(sock(), {});
    EXPECT_EQ(exchange(sock(), request(35, 0, {})), ack(35));

    d_->signal(SIGTERM);
    // The signal has already been sent, so this only waits; stop() would send another.
    auto st = d_->wait_exit();
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFEXITED(*st));
    EXPECT_EQ(WEXITSTATUS(*st), 0);
    EXPECT_NE(d_->output().find("apmgrd -> Term_Sig_entry [15]...\n"), std::string::npos);
    // That something was not printed can only be judged once the daemon has ended and its output
    // is complete.
    EXPECT_EQ(d_->output().find("Bad_Sig_entry [13]"), std::string::npos);
}

// Tables of a fresh start and their columns in order, written out by hand.
const std::map<std::string, std::string> kApDbTables = {
    {"ap_basic",
     "apmac ledstatus ipmode ip mask gateway hostdns dns apname apname_len version version_len "
     "reboot_en reboot_type time alarm_switch hostnum_limit stream_limit mailEnable mailName "
     "mailPwd mailInterTime pcEnable pcIpAddr reboot_name alarm_name aptype status "
     "config_version pass_name wl_deploy_name qvlan_name product_id product_name"},
    {"ap_ssid",
     "apmac ssid_id wl_basic_set client_number vlan_id ssid ssid_length secure_mode auth_type key "
     "key_length key_time radio RF_basic_setting expand_channel country_code network_mode "
     "bandwidth TXpower channel ssid_en rssi interface_mode sta_timeout lan_num lan0_vlanid "
     "lan1_vlanid lan2_vlanid qvlan_truck_port wl_basic_name wl_rf_name"},
    {"ap_client",
     "id apmac cli_mac cli_ip status apname ssid signel auth_type auth_info client_type "
     "auth_index login_time times radio"},
    {"client_time",
     "id cli_mac day month my_date login_time logout_time link_time flow internet_time"},
    {"ap_product_info",
     "ap_type ap_name product_id ssid_number_24g ssid_number_5g rf_number flag_old_crc"},
};

// Shared by the three ad tables, which have to stay alike. The pieces are joined into one string,
// so each piece but the last needs its closing blank, or two column names would run together.
const char *const kAdConfig =
    "id name mould mould_url jumplink logo copyright picture_one picture_two picture_three "
    "picture_four pic_name_one pic_name_two pic_name_three pic_name_four pic_link_one "
    "pic_link_two pic_link_three pic_link_four navigation_name_one navigation_name_two "
    "navigation_name_three navigation_name_four navigation_one navigation_two navigation_three "
    "navigation_four auth_type duanxin_ser duanxin_id duanxin_pswd duanxin_signature "
    "duanxin_content weixin_id weixin_name weixin_qrcode time_id status user_num";

// expect_schema takes the keys as the complete list of tables: a table the daemon adds has to be
// added here as well.
const std::map<std::string, std::string> kPolicyDbTables = {
    {"wl_policy",
     "enable ssid_id wl_basic_set client_number vlan_id ssid ssid_length secure_mode auth_type key "
     "key_length key_time RF_basic_setting_24g expand_channel_24g country_code_24g "
     "network_mode_24g bandwidth_24g TXpower_24g channel_24g RF_basic_setting_5g "
     "expand_channel_5g country_code_5g network_mode_5g bandwidth_5g TXpower_5g channel_5g name "
     "rssi_24g rssi_5g sta_timeout_24g sta_timeout_5g"},
    {"password_policy", "enable name user pwd web_on_off"},
    {"qvlan_policy",
     "enable name open_qvlan qvlan_pvid manage_vlan lan0_vlanid lan1_vlanid lan2_vlanid "
     "qvlan_truck_port"},
    {"wl_basic_policy",
     "enable name ssid_id wl_basic_set client_number vlan_id ssid ssid_length secure_mode "
     "auth_type key key_length key_time radius_server radius_port"},
    {"wl_radio_policy",
     "enable name RF_basic_setting_24g expand_channel_24g country_code_24g network_mode_24g "
     "bandwidth_24g TXpower_24g channel_24g RF_basic_setting_5g expand_channel_5g "
     "country_code_5g network_mode_5g bandwidth_5g TXpower_5g channel_5g rssi_24g rssi_5g "
     "sta_timeout_24g sta_timeout_5g"},
    {"reboot_policy", "enable led_status name reboot_en reboot_type time"},
    {"alarm_policy",
     "enable name mailEnable mailName mailPwd mailInterTime pcEnable pcIpAddr alarm_switch "
     "hostnum_limit stream_limit"},
    {"wl_deploy_policy", "enable name penetration deploy drivpwr"},
    {"portal_ad_config", kAdConfig},
    {"portal_ad_config_cn_back", kAdConfig},
    {"portal_ad_config_en_back", kAdConfig},
    {"portal_ad_put", "id ssid os_type name time_id wechat_enable app_id shop_id secretkey"},
    {"portal_ad_limit",
     "interval_auth_time no_rate_time interval_auth_type ip_auth_type call_auth_type third_auth"},
    {"portal_ad_ip", "ip"},
    {"portal_ad_phone", "phone_num"},
    {"portal_ad_mac", "white_mac"},
    {"portal_ad_web", "id user_name psward describe time use_limit state"},
    {"portal_ad_weixin",
     "ssid store_name qrcode_url bar_id brand_name action_code ad_module logo_pic back_pic "
     "web_brand_name weixin_name title title_url ad_url pic_title_first_1 pic_title_first_2 "
     "pic_title_first_3 pic_title_second_1 pic_title_second_2 pic_title_second_3 "
     "pic_title_url_1 pic_title_url_2 pic_title_url_3 pic_name_1 pic_name_2 pic_name_3 dev_no"},
    {"portal_ad_access_code", "type use_time expire_time describe logo_pic_name"},
};

// Column names of a table, in order, blank-separated.
std::string columns(const actest::ScratchRoot &root, const std::string &db, const std::string &table)
{
    std::istringstream in(sqlite(root, db, "select name from pragma_table_info('" + table + "');"));
    std::string name, out;
    while (std::getline(in, name))
        out += (out.empty() ? "" : " ") + name;
    return out;
}

std::set<std::string> lines_of(const std::string &text)
{
    // A set, because a select without "order by" promises no row order. Repeated lines count once,
    // and empty text gives an empty set.
    std::istringstream in(text);
    std::set<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.insert(l);
    return out;
}

void expect_schema(const actest::ScratchRoot &root, const std::string &db,
                   const std::map<std::string, std::string> &want)
{
    std::set<std::string> names;
    for (const auto &[t, cols] : want)
        names.insert(t);
    // Comparing whole sets catches a table too many as well as one too few. A missing table fails
    // again below, with an empty column list.
    EXPECT_EQ(lines_of(sqlite(root, db, "select name from sqlite_master where type='table';")), names)
        << db;
    for (const auto &[t, cols] : want)
        EXPECT_EQ(columns(root, db, t), cols) << db << " " << t;
}

TEST_F(StartupTest, FreshStartCreatesTheWholeSchema)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // The files are read after the daemon has ended, so its start-up writes are finished.
    EXPECT_EQ(stop(), 0);
    expect_schema(*root_, kApDb, kApDbTables);
    expect_schema(*root_, kPolicyDb, kPolicyDbTables);
    // Indexes that SQLite makes by itself for unique and primary keys are left out; their names
    // start with sqlite_autoindex.
    EXPECT_EQ(lines_of(sqlite(*root_, kApDb,
                              "select name from sqlite_master where type='index' and "
                              "name not like 'sqlite_autoindex%';")),
              (std::set<std::string>{"ap_basic_apmac", "ap_ssid_apmac", "search_index", "time_index",
                                     "ap_client_by_auth", "ap_client_by_times", "ap_client_by_type",
                                     "client_time_by_client", "client_time_by_date", "client_time_by_login",
                                     "client_time_by_month"}));
    // The default ad of each language and the default portal limits.
    for (const char *t : {"portal_ad_config", "portal_ad_config_cn_back", "portal_ad_config_en_back"})
        EXPECT_EQ(sqlite(*root_, kPolicyDb,
                         std::string("select count(*) from ") + t + " where time_id='1000000000000';"),
                  "1\n")
            << t;
    // The tool separates columns with "|" and prints NULL as nothing, so the sixth column,
    // third_auth, is NULL or empty.
    EXPECT_EQ(sqlite(*root_, kPolicyDb, "select * from portal_ad_limit;"), "0|0|1|2|0|\n");
}

TEST_F(StartupTest, OlderLayoutIsBroughtUpToDate)
{
    // Tables as an older release left them: ap_basic without qvlan_name,
    // ap_client without times, portal_ad_put without its WeChat columns.
    std::string basic = kApDbTables.at("ap_basic");
    // Cutting at " qvlan_name" leaves a list that ends in wl_deploy_name. The two product columns
    // that followed are put back, so only qvlan_name is missing.
    basic = basic.substr(0, basic.find(" qvlan_name")) + " product_id product_name";
    std::string client = kApDbTables.at("ap_client");
    // The same for times: the list now ends in "login_time radio".
    client = client.substr(0, client.find(" times")) + " radio";
    // Turns a blank-separated list into the column list of a "create table"; SQLite accepts
    // columns without a type.
    auto comma = [](std::string s) {
        for (char &c : s)
            if (c == ' ')
                c = ',';
        return s;
    };
    // The tool builds the files before the daemon's first start. The client is stored with status
    // 1, so the 0 expected later can only come from the start-up.
    sqlite(*root_, kApDb,
           "create table ap_basic(" + comma(basic) + ");create table ap_client(" + comma(client) +
               ");insert into ap_client(apmac,cli_mac,status) values('00:11:22:33:44:55',"
               "'66:77:88:99:aa:bb','1');");
    sqlite(*root_, kPolicyDb,
           "create table portal_ad_put(id INTEGER PRIMARY KEY,ssid char(32),os_type interger,"
           "name char(32),time_id char(32));insert into portal_ad_put(ssid,name) values('s','ad');");

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(stop(), 0);
    // The added columns end up where a fresh table has them.
    EXPECT_EQ(columns(*root_, kApDb, "ap_basic"), kApDbTables.at("ap_basic"));
    // The order matters here: SQLite's "alter table add column" appends, which alone would give
    // "login_time radio times" instead of "login_time times radio".
    EXPECT_EQ(columns(*root_, kApDb, "ap_client"), kApDbTables.at("ap_client"));
    EXPECT_EQ(columns(*root_, kPolicyDb, "portal_ad_put"), kPolicyDbTables.at("portal_ad_put"));
    // Rows survive; the previous run's clients are marked offline.
    EXPECT_EQ(sqlite(*root_, kApDb, "select cli_mac,status from ap_client;"), "66:77:88:99:aa:bb|0\n");
    // The old row has no value for the added column, so the last field prints empty.
    EXPECT_EQ(sqlite(*root_, kPolicyDb, "select ssid,name,wechat_enable from portal_ad_put;"),
              "s|ad|\n");
}

TEST_F(StartupTest, WithoutLanAddressTheControlSocketStillServes)
{
    // The address has to go before the start, since the daemon looks for it while starting up.
    ASSERT_EQ(net_->ip_in(net_->ac_ns(), "addr flush dev ac0"), 0);
    // Without an address echo_timer_check is not logged, and a plain start() would wait for it
    // until it timed out.
    ASSERT_NO_FATAL_FAILURE(start(false));
    EXPECT_TRUE(d_->wait_output("get local ac ip is error.\n")) << d_->output();
    EXPECT_EQ(exchange(sock(), request(35, 0, {})), ack(35));
    EXPECT_EQ(root_->read("/etc/ac_conf").find("echo_timer_check"), std::string::npos);
    EXPECT_TRUE(d_->running());
    EXPECT_EQ(stop(), 0);
}

} // namespace
} // namespace apmgrd_test

namespace apmgrd_test {
namespace {

// The switch's port isolation follows the store key PortIsolation: "1"
// limits ports 0 to 4 to themselves and port 5; anything else (or no key)
// lets every port reach every port. The lines go to the command journal,
// in port order, and nothing else of the kind.
TEST_F(StartupTest, PortIsolationFollowsTheStoreKey)
{
    // The second number is twice the port, and the last is a mask with one bit for each port that
    // may be reached. Port 3 when isolated: 2 * 3 = 0x06, and bits 3 and 5 give 0x08 + 0x20 =
    // 0x28. The open mask 0x01ff has bits 0 to 8 set.
    struct Case {
        const char *store;   // content of /etc/cfm.conf
        std::vector<std::string> lines;
    } cases[] = {
        {"PortIsolation=1\n",
         {"et robowr 0x31 0x00 0x21", "et robowr 0x31 0x02 0x22", "et robowr 0x31 0x04 0x24",
          "et robowr 0x31 0x06 0x28", "et robowr 0x31 0x08 0x30"}},
        {"PortIsolation=2\n",
         {"et robowr 0x31 0x00 0x01ff", "et robowr 0x31 0x02 0x01ff", "et robowr 0x31 0x04 0x01ff",
          "et robowr 0x31 0x06 0x01ff", "et robowr 0x31 0x08 0x01ff"}},
        {"",
         {"et robowr 0x31 0x00 0x01ff", "et robowr 0x31 0x02 0x01ff", "et robowr 0x31 0x04 0x01ff",
          "et robowr 0x31 0x06 0x01ff", "et robowr 0x31 0x08 0x01ff"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.store);
        // Key and journal are both prepared before the start: the daemon finds this case's key,
        // and the previous case's lines are gone.
        root_->write("/etc/cfm.conf", c.store);
        ::unlink(root_->path("/var/log/system_cmd.log").c_str());
        ASSERT_NO_FATAL_FAILURE(start());
        std::vector<std::string> et;
        // Keeps the lines that begin with "et " and drops other commands. Any further et line
        // stays in the list and makes the comparison fail.
        for (const auto &l : root_->journal())
            if (l.rfind("et ", 0) == 0)
                et.push_back(l);
        // Nothing waits for the journal here: the test relies on the commands being written by the
        // time start() returns. Comparing vectors checks the port order too.
        EXPECT_EQ(et, c.lines);
        EXPECT_EQ(stop(), 0);
    }
}

} // namespace
} // namespace apmgrd_test
