// The real apmgrd as the slave of a fake master AC over the AC link: the
// join packet, the echo every 20 s (time-scaled) and the link given up after
// ten unanswered echoes, then a new join; the uploads of an emulated AP and
// its clients; relayed requests in both forms (rename, AP list, log list
// capped at the answer size, log clear). Expected bytes are written out by
// hand from the link's layout.
#include "aclink_rig.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace batch_test {
namespace {

TEST_F(AcLink, JoinsEchoesEveryTwentySecondsAndJoinsAgainAfterTenMisses)
{
    configure();
    ASSERT_NO_FATAL_FAILURE(start());
    auto join = wait(0x0000, actest::kPatience);
    ASSERT_TRUE(join) << d_->output();
    EXPECT_EQ(head(*join), header(*join, 0x5858, 0, 0x0000, 80, 1));
    EXPECT_EQ(join->msg_len(), join->carried.size() + 2);
    EXPECT_EQ(join->crc(), crc_of(join->carried));
    ASSERT_TRUE(join->inflated_ok && join->trailer_ok);
    const Bytes want = cat({{1}, kAcMac, le32(300), text("slave-7", 32), {7}, le16(100), text("V2.1.0", 32), {6}, {0}});
    EXPECT_EQ(join->data, want);
    EXPECT_TRUE(d_->wait_output("discover success,enter running state."));

    // Running: the id counts (kind 13, raw with crc), the client-sync request
    // and echoes of 34 bytes.
    auto ids = wait(0x000D);
    ASSERT_TRUE(ids);
    EXPECT_EQ(head(*ids), header(*ids, 0x5A5A, 0, 0x000D, 8, 0));
    EXPECT_EQ(ids->data, cat({le32(0), le32(0)}));
    EXPECT_EQ(ids->crc(), crc_of(ids->data));
    auto syn = wait(0x0106);
    ASSERT_TRUE(syn);
    EXPECT_EQ(head(*syn), header(*syn, 0x5A5A, 0, 0x0106, 0, 0));
    EXPECT_EQ(syn->msg_len(), 2u);

    ASSERT_TRUE(master_->wait_for([](const actest::LinkPacket &p) { return p.msg_type() == 1; }, actest::kPatience));
    std::vector<actest::LinkPacket> echoes;
    ASSERT_TRUE(actest::wait_until(
        [&] {
            echoes.clear();
            for (const auto &p : master_->packets())
                if (p.msg_type() == 1)
                    echoes.push_back(p);
            return echoes.size() >= 7;
        }));
    EXPECT_EQ(head(echoes[1]), header(echoes[1], 0x5A5A, 0, 0x0001, 0, 0));
    EXPECT_EQ(echoes[1].msg_len(), 2u);
    EXPECT_TRUE(echoes[1].trailer_ok);
    // 20 s scaled by 0.05 (1 s), give or take the receive loop's wait (0.2 s
    // scaled): no sooner over three intervals, however late the first was
    // taken in. Each echo is armed from the moment the one before went, so a
    // busy machine only ever lengthens a gap: the shortest of five shows the
    // period, and one of twice the period (2 s) fails.
    const auto span = echoes[4].at - echoes[1].at;
    EXPECT_GT(span, 3 * 600ms);
    auto shortest = echoes[2].at - echoes[1].at;
    for (size_t i = 3; i < 7; ++i)
        shortest = std::min(shortest, echoes[i].at - echoes[i - 1].at);
    EXPECT_LT(shortest, 1600ms);

    // The master stops answering: ten echoes go out unanswered, then the
    // link is given up and the slave joins again on a new connection.
    const size_t from = master_->set_answer_echo(false);
    auto rejoin = master_->wait_for([](const actest::LinkPacket &p) { return p.kind() == 0 && p.connection == 2; },
                                    actest::kPatience, from);
    ASSERT_TRUE(rejoin) << d_->output();
    EXPECT_NE(d_->output().find("times(10)echo.link down"), std::string::npos) << d_->output();
    EXPECT_NE(d_->output().find("..from run to discover"), std::string::npos);
    // Ten go out after the last answer the slave read. That answer may have
    // been on its way when the master stopped answering, and a slave held
    // off the processor reads it only after its next echo has gone: then one
    // or two echoes past the mark still count as answered.
    size_t unanswered = 0;
    const auto all = master_->packets();
    for (size_t i = from; i < all.size(); ++i)
        unanswered += all[i].msg_type() == 1 && all[i].connection == 1;
    EXPECT_GE(unanswered, 10u);
    EXPECT_LE(unanswered, 12u);
}

TEST_F(AcLink, LinkDownNoticeEndsTheRunningStateAndTheSlaveJoinsAgain)
{
    configure();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait(0x0001, actest::kPatience)) << d_->output();
    // A packet of another model's type is dropped; the slave's own ends the
    // running state.
    Bytes foreign = master_->build(0x0009, 0x5858, 5, {}, false);
    foreign[8] = kOwnType + 1;
    ASSERT_TRUE(master_->send(foreign));
    EXPECT_FALSE(master_->wait_for([](const actest::LinkPacket &p) { return p.kind() == 0 && p.connection == 2; },
                                   1500ms));
    EXPECT_EQ(d_->output().find("...link down"), std::string::npos);
    ASSERT_TRUE(master_->send(master_->build(0x0009, 0x5858, 6, {}, false)));
    auto rejoin = master_->wait_for([](const actest::LinkPacket &p) { return p.kind() == 0 && p.connection == 2; },
                                    actest::kPatience);
    ASSERT_TRUE(rejoin) << d_->output();
    EXPECT_NE(d_->output().find("...link down"), std::string::npos);
}

TEST_F(AcLink, RefusedOrUnknownModelNeverRuns)
{
    configure("ACM-NONE");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(d_->wait_output("unknown controller model \"ACM-NONE\"")) << d_->output();
    EXPECT_EQ(master_->connections(), 0);

    // A refusal is followed at once by a new connection and join.
    master_->set_admit(1);
    configure();
    ASSERT_TRUE(actest::wait_until([&] { return master_->connections() >= 3; }));
    EXPECT_EQ(master_->count([](const actest::LinkPacket &p) { return p.msg_type() == 1; }), 0u);
    EXPECT_EQ(d_->output().find("discover success"), std::string::npos);
}

TEST_F(AcLink, UploadsOnlineApAndItsClients)
{
    prepare();
    start();
    auto &emu = emulate({apemu::ApSpec::make(0, "10.77.0.60")});
    emu.start_all();
    ASSERT_TRUE(emu.wait_for([&] { return emu.count_in(apemu::ApState::Running) == 1; }, actest::kPatience));
    apemu::ClientSpec c;
    c.mac = {0x5c, 0xcf, 0x7f, 0, 0, 1};
    c.ip = {192, 168, 7, 11};
    c.ssid_id = 0;
    c.signal = 31;
    c.flow = 1536.5f;
    c.time = 120;
    c.client_type = 2;
    c.internet_time = 60;
    emu.set_clients(0, {c});
    emu.send_clients(0, false);
    ASSERT_TRUE(actest::wait_until([&] { return ask(20, 0, {}).size() == 20 + 192; }));

    configure();
    auto aps = wait(0x0002, actest::kPatience);
    ASSERT_TRUE(aps) << d_->output();
    EXPECT_EQ(head(*aps), header(*aps, 0x5959, 0, 0x0002, 82, 1));
    EXPECT_EQ(aps->crc(), crc_of(aps->carried));
    ASSERT_TRUE(aps->inflated_ok);
    const apemu::ApSpec ap = apemu::ApSpec::make(0, "10.77.0.60");
    ASSERT_EQ(aps->data.size(), 82u);
    EXPECT_EQ(Bytes(aps->data.begin(), aps->data.begin() + 12),
              cat({le16(ap.ap_type), {10, 77, 0, 60}, Bytes(ap.mac.begin(), ap.mac.end())}));
    EXPECT_EQ(Bytes(aps->data.begin() + 12, aps->data.begin() + 44),
              text("ap-" + apemu::mac_text(ap.mac).substr(9), 32));
    EXPECT_EQ(aps->data[44], 1); // one client on the first SSID
    EXPECT_NE(Bytes(aps->data.begin() + 78, aps->data.end()), Bytes(4, 0)); // accepted at some time

    // The master holds nothing of this slave: the client rows and their
    // sessions follow its answer.
    ASSERT_TRUE(wait(0x0106));
    ASSERT_TRUE(master_->send(master_->build(0x0106, 0x5858, 77, cat({le32(0), le32(0)}), false, true)));
    auto clients = wait(0x0103);
    ASSERT_TRUE(clients) << d_->output();
    EXPECT_EQ(head(*clients), header(*clients, 0x5959, 0, 0x0103, 100, 1));
    ASSERT_EQ(clients->data.size(), 100u);
    const Bytes &r = clients->data;
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 13), cat({{1}, {192, 168, 7, 11}, {0x5c, 0xcf, 0x7f, 0, 0, 1}, {2}, {32}}));
    EXPECT_EQ(Bytes(r.begin() + 29, r.begin() + 61), text("ap-" + apemu::mac_text(ap.mac).substr(9), 32));
    EXPECT_EQ(r[61 + 4], '-'); // "YYYY-..." first login
    EXPECT_EQ(Bytes(r.begin() + 93, r.end()), cat({{0, 0, 0}, le32(1)}));
    auto sessions = wait(0x0403);
    ASSERT_TRUE(sessions);
    ASSERT_EQ(sessions->data.size(), 68u);
    const Bytes &s = sessions->data;
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 4), le32(1));
    EXPECT_EQ(Bytes(s.begin() + 28, s.begin() + 52), text("NULL", 24));
    EXPECT_EQ(Bytes(s.begin() + 52, s.begin() + 60), cat({{0x5c, 0xcf, 0x7f, 0, 0, 1}, {0, 0}}));

    // A query about that session is answered with its current state.
    ASSERT_TRUE(master_->send(master_->build(0x0806, 0x5858, 78, cat({le32(1), {0x5c, 0xcf, 0x7f, 0, 0, 1}, {0, 0}}),
                                             true)));
    auto state = wait(0x0803);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->data.size(), 68u);
    EXPECT_EQ(Bytes(state->data.begin(), state->data.begin() + 4), le32(1));
}

TEST_F(AcLink, RelayedRenameAndApListInBothForms)
{
    prepare();
    SeedAp a;
    a.mac = mac_of(0);
    a.name = "old-name";
    seed({a});
    configure();
    start();
    ASSERT_TRUE(wait(0x0001, actest::kPatience)) << d_->output();

    // Acknowledged form: one byte 0 at once, reserve = the relayed type,
    // then the rename is carried out.
    // The name as the AP record's field: 32 bytes and the length.
    auto ack = relay(0x0105, 10, 1, cat({a.mac, text("new-name", 32), {8}}));
    ASSERT_TRUE(ack) << d_->output();
    EXPECT_EQ(head(*ack), header(*ack, 0x5959, 10, 0x0105, 1, 0));
    EXPECT_EQ(ack->msg_len(), 3u);
    EXPECT_EQ(ack->crc(), 0u);
    EXPECT_EQ(ack->data, Bytes{0});
    ASSERT_TRUE(actest::wait_until(
        [&] { return query(apmgrd_test::kApDb, "select apname,apname_len from ap_basic;") == "new-name|8\n"; }));

    // Answered form: the AP list, one 528-byte record.
    auto list = relay(0x0005, 19, 0, {});
    ASSERT_TRUE(list);
    EXPECT_EQ(head(*list), header(*list, 0x5959, 19, 0x0005, 528, 1));
    EXPECT_EQ(list->crc(), crc_of(list->carried));
    ASSERT_EQ(list->data.size(), 528u);
    EXPECT_EQ(Bytes(list->data.begin(), list->data.begin() + 33), text(a.model, 33));
    EXPECT_EQ(Bytes(list->data.begin() + 33, list->data.begin() + 66), text("new-name", 33));
    EXPECT_EQ(Bytes(list->data.begin() + 68, list->data.begin() + 72), Bytes({10, 77, 0, 50}));
    EXPECT_EQ(Bytes(list->data.begin() + 72, list->data.begin() + 78), a.mac);

    // The other way round: a list in the acknowledged form is only
    // acknowledged; a rename in the answered form is answered empty and not
    // carried out.
    auto list_ack = relay(0x0105, 19, 0, {});
    ASSERT_TRUE(list_ack);
    EXPECT_EQ(list_ack->data, Bytes{0});
    auto rename_get = relay(0x0005, 10, 1, cat({a.mac, text("other", 8)}));
    ASSERT_TRUE(rename_get);
    EXPECT_EQ(head(*rename_get), header(*rename_get, 0x5959, 10, 0x0005, 0, 0));
    EXPECT_EQ(rename_get->msg_len(), 2u);
    EXPECT_EQ(query(apmgrd_test::kApDb, "select apname from ap_basic;"), "new-name\n");

    // Picture requests get no answer at all: the next answer is the next
    // request's.
    const size_t before = master_->packets().size();
    const uint16_t lost = master_->relay(0x0005, apmgrd_test::request(98, 0, {}));
    auto next = relay(0x0005, 19, 0, {});
    ASSERT_TRUE(next);
    EXPECT_EQ(master_->count([&](const actest::LinkPacket &p) { return p.kind() == 5 && p.seq() == lost; }), 0u);
    const auto all = master_->packets();
    size_t answers = 0;
    for (size_t i = before; i < all.size(); ++i)
        answers += all[i].kind() == 5;
    EXPECT_EQ(answers, 1u);
    EXPECT_EQ(apmgrd_test::exchange(sock(), apmgrd_test::request(19, 0, {})),
              cat({le16(0), le16(0), le16(24), le16(1), Bytes(8, 0), le32(528), list->data}));
}

TEST_F(AcLink, LogsListedCappedAndClearedOverTheLink)
{
    prepare();
    query("/var/Hrv_datalogs.db",
          "create table if not exists system_logs(id INTEGER PRIMARY KEY, time char(32), logtype interger, msg "
          "char(256)); delete from system_logs; with recursive n(i) as (select 1 union all select i+1 from n where "
          "i<2000) insert into system_logs(time,logtype,msg) select '2026-12-17 10:00:00', 3, 'line '||i from n;");
    configure();
    start();
    ASSERT_TRUE(wait(0x0001, actest::kPatience)) << d_->output();

    // 2000 records of 296 bytes do not fit one answer: 1591 go.
    auto logs = relay(0x0005, 33, 0, {});
    ASSERT_TRUE(logs) << d_->output();
    EXPECT_EQ(head(*logs), header(*logs, 0x5959, 33, 0x0005, 1591 * 296, 1));
    ASSERT_TRUE(logs->inflated_ok);
    ASSERT_EQ(logs->data.size(), 1591u * 296);
    EXPECT_EQ(Bytes(logs->data.begin(), logs->data.begin() + 37),
              cat({le32(1), text("2026-12-17 10:00:00", 32), {3}}));
    EXPECT_EQ(Bytes(logs->data.begin() + 37, logs->data.begin() + 44), text("line 1", 7));

    // Code 34 from the link empties the table.
    auto ack = relay(0x0105, 34, 0, {});
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->data, Bytes{0});
    ASSERT_TRUE(actest::wait_until(
        [&] { return query("/var/Hrv_datalogs.db", "select count(*) from system_logs;") == "0\n"; }));
    auto none = relay(0x0005, 33, 0, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->msg_len(), 2u);
    EXPECT_EQ(none->data_len(), 0u);
}

} // namespace
} // namespace batch_test
