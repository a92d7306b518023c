// Wireless clients as the real apmgrd keeps them: emulated APs report their
// clients (protocol versions 1 to 3, compressed and plain), the online list
// (GET_AP_CLINET_REQ) is compared with records written out by hand, the
// sessions with the rows of client_time; clients leave and come back; a
// restart closes the open sessions; the statistics and the customer list
// answer over a seeded history.
#include "batch_rig.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace batch_test {
namespace {

Bytes header(uint16_t type, uint32_t len)
{
    return cat({le16(0), le16(0), le16(type), le16(0), Bytes(8, 0), le32(len)});
}

Bytes f32(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return le32(u);
}

apemu::ClientSpec client(int i, uint8_t ssid_id, float flow, uint32_t time)
{
    apemu::ClientSpec c;
    c.mac = apemu::mac_plus(apemu::Mac{0x5c, 0xcf, 0x7f, 0, 0, 0}, static_cast<uint32_t>(i));
    c.ip = {192, 168, 7, static_cast<uint8_t>(10 + i)};
    c.ssid_id = ssid_id;
    c.signal = static_cast<uint16_t>(30 + i);
    c.flow = flow;
    c.time = time;
    c.client_type = static_cast<uint8_t>(1 + i % 6);
    c.internet_time = time / 2;
    return c;
}

// The 192-byte online record of a client on an emulated AP with the portal
// off: authentication 32, link time = the reported link time.
Bytes online_record(const apemu::ClientSpec &c, const apemu::ApSpec &ap, const std::string &model, float flow,
                    uint8_t client_type, uint8_t auth = 32)
{
    static const char *const names[] = {"Other", "Android", "IOS", "IOS", "WPhone", "Other", "PC"};
    return cat({text("emu-" + std::to_string(c.ssid_id), 33), text(names[client_type <= 6 ? client_type : 0], 33),
                text("ap-" + apemu::mac_text(ap.mac).substr(9), 33), {0},
                Bytes(c.ip.begin(), c.ip.end()), text(apemu::mac_text(c.mac), 19), text(apemu::mac_text(ap.mac), 19),
                {0, 0}, f32(flow), le16(c.signal), {0, 0}, le32(c.time), {1}, {auth}, text(model, 33), {0}});
}

// The records of a reply, sorted (the table's order is its chains').
std::vector<Bytes> records(const Bytes &reply, size_t size)
{
    std::vector<Bytes> out;
    for (size_t at = 20; at + size <= reply.size(); at += size)
        out.emplace_back(reply.begin() + at, reply.begin() + at + size);
    std::sort(out.begin(), out.end());
    return out;
}

class Clients : public Rig {
protected:
    // The daemon with the APs joined and running.
    apemu::Emulator &run_aps(std::vector<apemu::ApSpec> aps)
    {
        prepare();
        start();
        auto &emu = emulate(std::move(aps));
        emu.start_all();
        EXPECT_TRUE(emu.wait_for([&] { return emu.count_in(apemu::ApState::Running) == int(emu.size()); },
            actest::kPatience));
        return emu;
    }

    Bytes online() { return ask(20, 0, {}); }

    bool wait_online(size_t n)
    {
        return actest::wait_until([&] { return online().size() == 20 + 192 * n; });
    }

    // The client's newest session is closed.
    bool closed(const std::string &mac)
    {
        return actest::wait_until([&] {
            return query(apmgrd_test::kApDb, "select logout_time!='NULL' from client_time where cli_mac='" + mac +
                                                 "' order by id desc limit 1;") == "1\n";
        });
    }

    std::string sessions(const std::string &cols = "cli_mac,logout_time,link_time,flow,internet_time")
    {
        return query(apmgrd_test::kApDb, "select " + cols + " from client_time" +
                                             (cols.rfind("count(", 0) == 0 ? ";" : " order by cli_mac,id;"));
    }

    // What `read` gives once it gives `want`, or at the deadline: the writer
    // thread stores the rows on its own time after the online list changed.
    static std::string settled(const std::function<std::string()> &read, const std::string &want)
    {
        std::string got;
        actest::wait_until([&] { return (got = read()) == want; });
        return got;
    }
    std::string settled_sessions(const std::string &cols, const std::string &want)
    {
        return settled([&] { return sessions(cols); }, want);
    }
    std::string settled_query(const std::string &sql, const std::string &want)
    {
        return settled([&] { return query(apmgrd_test::kApDb, sql); }, want);
    }
};

apemu::ApSpec ap_of(int i, uint16_t proto, uint16_t type, const std::string &model, uint8_t ssids)
{
    apemu::ApSpec a = apemu::ApSpec::make(static_cast<uint32_t>(i), "10.77.0." + std::to_string(60 + i));
    a.proto = proto;
    a.ap_type = type;
    a.model = model;
    a.ssid_24g = ssids;
    return a;
}

TEST_F(Clients, ReportsOfEveryVersionAreListedAndOpenSessions)
{
    // Version 3 plain, version 2 compressed, version 1 (20-byte entries),
    // and the model whose counters are integers.
    std::vector<apemu::ApSpec> aps = {ap_of(0, 3, 3, "AP-2S1R", 2), ap_of(1, 2, 3, "AP-2S1R", 2),
                                      ap_of(2, 1, 3, "AP-2S1R", 2), ap_of(3, 3, 1, "AP-4S1R", 4)};
    auto &emu = run_aps(aps);
    ASSERT_FALSE(HasFailure());
    std::vector<apemu::ClientSpec> c = {client(1, 0, 1536.5f, 120), client(2, 1, 64.25f, 30),
                                        client(3, 1, 2048.0f, 600), client(4, 0, 70001.0f, 90)};
    c[3].int_flow = true;
    for (int i = 0; i < 4; ++i) {
        emu.set_clients(i, {c[i]});
        emu.send_clients(i, i == 1);
    }
    ASSERT_TRUE(wait_online(4)) << online().size();
    const std::vector<Bytes> want = [&] {
        std::vector<Bytes> w = {online_record(c[0], aps[0], "AP-2S1R", 1536.5f, c[0].client_type),
                                online_record(c[1], aps[1], "AP-2S1R", 64.25f, c[1].client_type),
                                // Version 1 carries no terminal kind: "Other".
                                online_record(c[2], aps[2], "AP-2S1R", 2048.0f, 5),
                                online_record(c[3], aps[3], "AP-4S1R", 70001.0f, c[3].client_type)};
        std::sort(w.begin(), w.end());
        return w;
    }();
    const Bytes reply = online();
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 20), header(20, 4 * 192));
    EXPECT_EQ(records(reply, 192), want);

    // One open session each, and the client rows online.
    const std::string open_sessions = "5c:cf:7f:00:00:01|NULL|0\n5c:cf:7f:00:00:02|NULL|0\n5c:cf:7f:00:00:03|NULL|0\n"
                                      "5c:cf:7f:00:00:04|NULL|0\n";
    EXPECT_EQ(settled_sessions("cli_mac,logout_time,link_time", open_sessions), open_sessions);
    const std::string client_rows = "02:00:00:00:00:01|5c:cf:7f:00:00:01|1|ap-00:00:01|emu-0|31|32|1\n"
                                    "02:00:00:00:00:02|5c:cf:7f:00:00:02|1|ap-00:00:02|emu-1|32|32|1\n"
                                    "02:00:00:00:00:03|5c:cf:7f:00:00:03|1|ap-00:00:03|emu-1|33|32|1\n"
                                    "02:00:00:00:00:04|5c:cf:7f:00:00:04|1|ap-00:00:04|emu-0|34|32|1\n";
    EXPECT_EQ(settled_query("select apmac,cli_mac,status,apname,ssid,signel,auth_type,times from ap_client order by "
                            "cli_mac;",
                            client_rows),
              client_rows);

    // "ctlprobe user" dumps the table.
    ask(149 | 0x0200, 0, {});
    ASSERT_TRUE(actest::wait_until([&] { return root_->read("/var/user.cfg").size() > 0; }));
    EXPECT_NE(root_->read("/var/user.cfg").find("mac(5c:cf:7f:00:00:03),status(1),auth_type(32)\n"),
              std::string::npos);

    // A restart closes the open sessions to the minute and sets every
    // client offline.
    emu.set_echo(0, false);
    ASSERT_EQ(stop(), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string closed = sessions("logout_time");
    EXPECT_EQ(std::count(closed.begin(), closed.end(), '\n'), 4);
    for (size_t at = 0; at < closed.size(); at = closed.find('\n', at) + 1)
        EXPECT_EQ(closed.find('\n', at) - at, 16u) << closed; /* "YYYY-MM-DD HH:MM" */
    EXPECT_EQ(query(apmgrd_test::kApDb, "select count(*) from ap_client where status=0;"), "4\n");
}

TEST_F(Clients, ClientThatLeavesClosesItsSessionAndReopensItWithinTheHour)
{
    auto &emu = run_aps({ap_of(0, 3, 3, "AP-2S1R", 2)});
    ASSERT_FALSE(HasFailure());
    apemu::ClientSpec a = client(1, 0, 100.0f, 50), b = client(2, 1, 250.5f, 40);
    emu.set_clients(0, {a, b});
    emu.send_clients(0);
    ASSERT_TRUE(wait_online(2));

    // b leaves: taken out of the table (portal off) and its session closed
    // with its traffic and times (internet time = link time, portal off).
    emu.set_clients(0, {a});
    emu.send_clients(0, false);
    ASSERT_TRUE(wait_online(1));
    EXPECT_EQ(records(online(), 192), std::vector<Bytes>{online_record(a, emu.conf(0), "AP-2S1R", 100.0f, a.client_type)});
    ASSERT_TRUE(closed("5c:cf:7f:00:00:02"));
    const std::string left = "5c:cf:7f:00:00:01|0|0.0|0|4\n5c:cf:7f:00:00:02|40|250.5|40|19\n";
    EXPECT_EQ(settled_sessions("cli_mac,link_time,flow,internet_time,length(logout_time)", left), left);
    EXPECT_EQ(settled_query("select status from ap_client where cli_mac='5c:cf:7f:00:00:02';", "0\n"), "0\n");

    // Back within the hour: the same session again, open.
    b.flow = 10.25f;
    b.time = 7;
    emu.set_clients(0, {a, b});
    emu.send_clients(0);
    ASSERT_TRUE(wait_online(2));
    const std::string reopened = "5c:cf:7f:00:00:01|NULL\n5c:cf:7f:00:00:02|NULL\n";
    EXPECT_EQ(settled_sessions("cli_mac,logout_time", reopened), reopened);

    // Leaving again adds this period's traffic and times to the earlier ones.
    emu.set_clients(0, {a});
    emu.send_clients(0);
    ASSERT_TRUE(wait_online(1));
    ASSERT_TRUE(closed("5c:cf:7f:00:00:02"));
    EXPECT_EQ(settled_query("select link_time,flow,internet_time from client_time where cli_mac='5c:cf:7f:00:00:02';",
                            "47|260.75|47\n"),
              "47|260.75|47\n");
    EXPECT_EQ(sessions("count(*)"), "2\n"); /* no new session */
    EXPECT_EQ(settled_query("select times from ap_client where cli_mac='5c:cf:7f:00:00:02';", "1\n"), "1\n");
}

TEST_F(Clients, ClientsTakenDownByRequestOrWithTheirAp)
{
    auto &emu = run_aps({ap_of(0, 3, 3, "AP-2S1R", 2), ap_of(1, 3, 3, "AP-2S1R", 2)});
    ASSERT_FALSE(HasFailure());
    const apemu::ClientSpec a = client(1, 0, 8.0f, 20), b = client(2, 0, 9.0f, 30);
    emu.set_clients(0, {a});
    emu.set_clients(1, {b});
    emu.send_clients(0);
    emu.send_clients(1);
    ASSERT_TRUE(wait_online(2));

    // The web interface takes client a down: (AP MAC, client MAC).
    const Bytes pair = cat({Bytes(emu.conf(0).mac.begin(), emu.conf(0).mac.end()), Bytes(a.mac.begin(), a.mac.end())});
    EXPECT_EQ(ask(130, 1, pair), apmgrd_test::ack(131));
    ASSERT_TRUE(wait_online(1));
    ASSERT_TRUE(closed("5c:cf:7f:00:00:01"));

    // AP 1 goes silent: when the controller gives it up, its client goes.
    emu.set_rejoin(1, false);
    emu.set_echo(1, false);
    ASSERT_TRUE(actest::wait_until([&] { return online().size() == 20; }));
    ASSERT_TRUE(closed("5c:cf:7f:00:00:02"));
    EXPECT_EQ(settled_query("select link_time,flow from client_time where cli_mac='5c:cf:7f:00:00:02';", "30|9.0\n"),
              "30|9.0\n");
}

TEST_F(Clients, FullReportStillTakesDepartedClientsOfflineAndLongerOneIsRefused)
{
    // Version 1: 20-byte entries, so 64 clients fit one datagram.
    auto &emu = run_aps({ap_of(0, 1, 3, "AP-2S1R", 2)});
    ASSERT_FALSE(HasFailure());
    std::vector<apemu::ClientSpec> all;
    for (int i = 1; i <= 65; ++i)
        all.push_back(client(i, static_cast<uint8_t>(i % 2), 1.0f, 10));
    emu.set_clients(0, std::vector<apemu::ClientSpec>(all.begin(), all.begin() + 64));
    emu.send_clients(0);
    ASSERT_TRUE(wait_online(64));

    // 64 again, the first one replaced by the 65th: the first one has left.
    emu.set_clients(0, std::vector<apemu::ClientSpec>(all.begin() + 1, all.end()));
    emu.send_clients(0);
    ASSERT_TRUE(closed("5c:cf:7f:00:00:01"));
    const Bytes list = online();
    ASSERT_EQ(list.size(), 20u + 64 * 192);
    const std::string first = apemu::mac_text(all[0].mac);
    EXPECT_EQ(std::search(list.begin(), list.end(), first.begin(), first.end()), list.end());

    // 65 entries: refused whole, nothing changes.
    emu.set_clients(0, all);
    const auto answered = emu.stats(0).client_answers;
    emu.send_clients(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.stats(0).client_answers > answered; }, actest::kPatience));
    ask(35, 0, {}); /* one more round trip through the daemon */
    EXPECT_EQ(online(), list);
    EXPECT_EQ(query(apmgrd_test::kApDb,
                    "select logout_time!='NULL' from client_time where cli_mac='5c:cf:7f:00:00:01';"), "1\n");
}

// ---- Per-AP views of the batch settings ----

TEST_F(Clients, PerApViewsOfSlotsAndPolicies)
{
    prepare();
    SeedAp a;
    a.mac = mac_of(0);
    a.name = "hall";
    a.ssids = {0, 1, 2};
    seed({a});
    const std::string m = mac_text(a.mac);
    query(apmgrd_test::kApDb, "update ap_ssid set wl_basic_set=0 where ssid_id=1 and apmac='" + m + "';"
                              "update ap_ssid set wl_basic_name='office' where ssid_id=0;"
                              "update ap_ssid set wl_rf_name='indoor';"
                              "update ap_basic set qvlan_name='voice';");
    start();
    const Bytes marker = text(kDisabled, 32);
    // The policy lists follow the AP's own fields (none are stored here).
    struct Case {
        uint16_t type;
        Bytes want;
    } cases[] = {
        // SSID slots: the disabled marker where an SSID is off.
        {26, cat({Bytes(32, 0), marker, Bytes(10 * 32, 0)})},
        // SSID policies: an enabled slot's name, the marker, zero without an entry.
        {137, cat({text("office", 32), marker, Bytes(32, 0), Bytes(9 * 32, 0)})},
        // Radio policies: one radio, the second field zero.
        {138, cat({text("indoor", 32), Bytes(32, 0)})},
        {142, text("voice", 32)},
        // A sub-option keeps the type in the reply.
        {0x018E, text("voice", 32)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ask(c.type, 1, a.mac), cat({header(c.type, static_cast<uint32_t>(c.want.size())), c.want})) << c.type;
    // An AP that is not known: the header alone.
    for (uint16_t type : {26, 137, 138, 142})
        EXPECT_EQ(ask(type, 1, mac_of(9)), header(type, 0)) << type;
}

// ---- Statistics over a seeded history ----

class Statistics : public Rig {
protected:
    void SetUp() override
    {
        Rig::SetUp();
        prepare();
        // A month far from the clean-up's (the previous calendar month).
        std::string sql = "begin;";
        auto session = [&](const std::string &mac, const std::string &login, double flow, int inet) {
            const std::string day = login.substr(8, 2), date = login.substr(0, 10), month = login.substr(0, 7);
            sql += "insert into client_time values(NULL,'" + mac + "'," + std::to_string(std::stoi(day)) + ",'" + month +
                   "','" + date + "','" + login + "','" + login + "',60," + std::to_string(flow) + "," +
                   std::to_string(inet) + ");";
        };
        auto row = [&](const std::string &mac, const std::string &first, int auth, int type, int times,
                       const std::string &account) {
            sql += "insert into ap_client values(NULL,'02:00:00:00:00:01','" + mac + "',167880896,0,'hall','guest'," +
                   "40," + std::to_string(auth) + ",'" + account + "'," + std::to_string(type) + ",0,'" + first +
                   "'," + std::to_string(times) + ",0);";
        };
        // a: 5 and 6 March; b: 6 March only (10:00:00 sharp and 22:30);
        // c: 7 March; d: 6 March at 00:00:00.
        session("aa:00:00:00:00:01", "2025-03-05 09:15:00", 1.5, 10);
        session("aa:00:00:00:00:01", "2025-03-06 11:59:59", 2.25, 20);
        session("aa:00:00:00:00:02", "2025-03-06 10:00:00", 4.0, 30);
        session("aa:00:00:00:00:02", "2025-03-06 22:30:00", 8.0, 40);
        session("aa:00:00:00:00:03", "2025-03-07 08:00:00", 16.0, 50);
        session("aa:00:00:00:00:04", "2025-03-06 00:00:00", 32.0, 60);
        row("aa:00:00:00:00:01", "2025-03-05 09:15:00", 1, 1, 2, "alice");
        row("aa:00:00:00:00:02", "2025-03-06 10:00:00", 16, 2, 1, "13800000000");
        row("aa:00:00:00:00:03", "2025-03-07 08:00:00", 32, 3, 1, "");
        row("aa:00:00:00:00:04", "2025-02-27 08:00:00", 1, 6, 4, "alice");
        // 41 more clients without sessions (the customer list's paging).
        for (int i = 5; i <= 45; ++i) {
            char mac[18];
            std::snprintf(mac, sizeof mac, "bb:00:00:00:00:%02x", i);
            row(mac, "2025-04-01 00:00:00", 128, 7, 3, "");
        }
        sql += "commit;";
        root_->write("/tmp/history.sql", sql);
        query(apmgrd_test::kApDb, ".read " + root_->path("/tmp/history.sql"));
        start();
    }

    Bytes words(std::initializer_list<uint32_t> w)
    {
        Bytes b;
        for (uint32_t v : w)
            b = cat({b, le32(v)});
        b.resize(52, 0);
        return b;
    }

    Bytes analyse(uint16_t type, const std::string &date)
    {
        return ask(type, 0, Bytes(date.begin(), date.end()));
    }
};

TEST_F(Statistics, AnalysesAnswerTheirWords)
{
    struct Case {
        uint16_t type;
        std::string arg;
        Bytes want;
    };
    const Case cases[] = {
        // Clients of the date, of the day before, seen only on the date, of the month.
        {75, "2025-03-06", words({3, 1, 2, 4})},
        {75, "2025-03-07", words({1, 3, 1, 4})},
        {75, "not a date", words({0, 0, 0, 0})},
        // Two-hour slots of 6 March: 00:00 (d) in slot 0; 10:00:00 sharp (b)
        // in slots 4 and 5; 11:59:59 (a) in slot 5; 22:30 (b) in slot 11;
        // then the clients of the date.
        {76, "2025-03-06", words({1, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 1, 3})},
        // New clients of March by authentication type 1, 2, 4, 8, 16, 32.
        {77, "2025-03", words({1, 0, 0, 0, 1, 1})},
        // By terminal: Android, iPad + iPhone, Windows phone, PC, unknown.
        {78, "2025-03", words({1, 2, 0, 0, 0})},
        {78, "2025-04", words({0, 0, 0, 0, 0})},
        // Visit days 1, 2, 3, 4 or more, whatever the date.
        {79, "", words({2, 1, 41, 1})},
        // A sub-option: zeros under the whole type.
        {0x014B, "2025-03-06", words({})},
    };
    for (const Case &c : cases)
        EXPECT_EQ(analyse(c.type, c.arg), cat({header(c.type, 52), c.want})) << c.type << " " << c.arg;
}

TEST_F(Statistics, CustomerListPagesSearchesAndOrders)
{
    auto web = [](int32_t action, int32_t page, int32_t num, const std::string &search) {
        return cat({le32(static_cast<uint32_t>(action)), le32(static_cast<uint32_t>(page)),
                    le32(static_cast<uint32_t>(num)), text(search, 32), Bytes(32, 0)});
    };
    auto list = [&](int32_t action, int32_t page, int32_t num, const std::string &search) {
        return ask(80, 0, web(action, page, num, search));
    };
    // The row of client a, written out: account, auth, terminal, AP name,
    // address, MAC, traffic (1.5 + 2.25), first login, internet time, visit
    // days, status.
    const Bytes row_a = cat({text("alice", 32), le32(1), le32(1), text("hall", 32), le32(167880896),
                             text("aa:00:00:00:00:01", 18), {0, 0}, f32(3.75f), text("2025-03-05 09:15:00", 32),
                             le32(30), le32(2), {0, 0, 0, 0}});
    ASSERT_EQ(row_a.size(), 144u);

    // 45 clients, page 3 of 20: the 5 oldest (ids 5 to 1, newest first).
    Bytes page3 = list(0, 3, 20, "");
    ASSERT_EQ(page3.size(), 20u + 4 + 5 * 144);
    EXPECT_EQ(Bytes(page3.begin(), page3.begin() + 24), cat({header(80, 4 + 5 * 144), le32(45)}));
    EXPECT_EQ(Bytes(page3.end() - 144, page3.end()), row_a);
    EXPECT_EQ(Bytes(page3.begin() + 24 + 3 * 144 + 76, page3.begin() + 24 + 3 * 144 + 93),
              text("aa:00:00:00:00:02", 17));
    // Page 1: 20 rows, the newest first.
    Bytes page1 = list(0, 1, 20, "");
    ASSERT_EQ(page1.size(), 20u + 4 + 20 * 144);
    EXPECT_EQ(Bytes(page1.begin() + 24 + 76, page1.begin() + 24 + 93), text("bb:00:00:00:00:2d", 17));

    // Search by MAC, by account (every client with it), and a miss.
    Bytes by_mac = list(1, 1, 10, "aa:00:00:00:00:01");
    EXPECT_EQ(by_mac, cat({header(80, 4 + 144), le32(1), row_a}));
    Bytes by_account = list(1, 1, 10, "alice");
    ASSERT_EQ(by_account.size(), 20u + 4 + 2 * 144);
    EXPECT_EQ(Bytes(by_account.begin() + 20, by_account.begin() + 24), le32(2));
    EXPECT_EQ(list(1, 1, 10, "aa:00:00:00:00:99"), cat({header(80, 4), le32(0)}));

    // Ordered by visit days (sessions in the history): c and b have 1,
    // a 2 ... ascending puts a client without sessions first.
    Bytes desc = list(2, 1, 1, "desc");
    ASSERT_EQ(desc.size(), 20u + 4 + 144);
    EXPECT_EQ(Bytes(desc.begin() + 24 + 136, desc.begin() + 24 + 140), le32(2));
    Bytes asc = list(2, 1, 1, "asc");
    ASSERT_EQ(asc.size(), 20u + 4 + 144);
    EXPECT_EQ(Bytes(asc.begin() + 24 + 136, asc.begin() + 24 + 140), le32(0));
    for (const char *bad : {"ascending", ""})
        EXPECT_EQ(list(2, 1, 10, bad), cat({header(80, 4), le32(0)})) << bad;

    // The export: all clients; a negative page size asks for nothing more.
    EXPECT_EQ(list(3, 0, 0, "loginac").size(), 20u + 4 + 45 * 144);
    EXPECT_EQ(list(0, 1, -1, "").size(), 20u + 4);
}

} // namespace
} // namespace batch_test
