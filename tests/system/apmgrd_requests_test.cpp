// apmgrd's control socket, driven over its real socket: counters, AP
// delete and rename, the debug dump through ctlprobe, the LAN address
// change, closing the databases, and requests it must refuse.
#include "apmgrd_rig.h"

namespace apmgrd_test {
namespace {

const Bytes kMac1 = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x01};
const Bytes kMac2 = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x02};
const Bytes kMac3 = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x03};
const Bytes kUnknown = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x7f};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A daemon whose database holds three stored (offline) APs.
class RequestsTest : public Daemon {
protected:
    void SetUp() override
    {
        Daemon::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The first start creates the tables; the APs are stored in between.
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(stop(), 0);
        sqlite(*root_, kApDb,
               "insert into ap_basic(apmac,aptype,status,apname,apname_len,ip) values"
               "('00:1a:2b:3c:4d:01',1,'1','first',5,0),"
               "('00:1a:2b:3c:4d:02',1,'1','second',6,0),"
               "('00:1a:2b:3c:4d:03',1,'1','third',5,0);");
        ASSERT_NO_FATAL_FAILURE(start());
    }

    std::string stored_names()
    {
        return sqlite(*root_, kApDb, "select apmac,apname from ap_basic order by apmac;");
    }
};

TEST_F(RequestsTest, CountersAndDelete)
{
    // 3 APs, none online, no clients: ap_flag 3, action 0, type 35, ap_num 0.
    const Bytes three = {0x03, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(exchange(sock(), request(35, 0, {})), three);

    // Three MACs, the second unknown: acknowledged (type 17), the first and
    // third deleted with their rows, one "mac is not exited" line.
    EXPECT_EQ(exchange(sock(), request(16, 3, cat({kMac1, kUnknown, kMac3}))), ack(17));
    const Bytes one = {0x01, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(exchange(sock(), request(35, 0, {})), one);
    EXPECT_TRUE(actest::wait_until([&] { return stored_names() == "00:1a:2b:3c:4d:02|second\n"; }))
        << stored_names();
    EXPECT_TRUE(d_->wait_output("mac is not exited\n"));

    // Fewer MACs than announced: acknowledged, nothing deleted.
    EXPECT_EQ(exchange(sock(), request(16, 2, kMac2)), ack(17));
    EXPECT_EQ(exchange(sock(), request(35, 0, {})), one);
}

TEST_F(RequestsTest, RenameIsStoredAndShortRenameChangesNothing)
{
    // Acknowledged first (type 11); the AP's record takes the 33-byte name
    // field (name padded with zeros, so its length byte is 0) and its row
    // keeps the name, with the length the text gives.
    Bytes name = {'l', 'o', 'b', 'b', 'y'};
    EXPECT_EQ(exchange(sock(), request(10, 1, cat({kMac2, name}))), ack(11));
    const char *row2 = "select apname,apname_len from ap_basic where apmac='00:1a:2b:3c:4d:02';";
    EXPECT_TRUE(actest::wait_until([&] { return sqlite(*root_, kApDb, row2) == "lobby|5\n"; }))
        << sqlite(*root_, kApDb, row2);

    // Data shorter than a MAC: still acknowledged, nothing read past it,
    // nothing changed; the daemon serves the next client.
    EXPECT_EQ(exchange(sock(), request(10, 1, {0x00, 0x1a, 0x2b, 0x3c})), ack(11));
    EXPECT_EQ(exchange(sock(), request(44, 1, cat({kMac1, {0x00}}))), ack(45));
    EXPECT_EQ(exchange(sock(), request(35, 0, {})).size(), 20u);
    EXPECT_EQ(sqlite(*root_, kApDb, "select apname from ap_basic order by apmac;"),
              "first\nlobby\nthird\n");
}

TEST_F(RequestsTest, CtlprobeTagWritesTheJoinedTableDump)
{
    actest::Process::Options o;
    o.root = root_->dir();
    o.args = {"tag"};
    std::string out;
    int st = actest::run_program("ctlprobe", o, &out);
    EXPECT_TRUE(WIFEXITED(st)) << out;
    EXPECT_TRUE(actest::wait_until([&] { return root_->exists("/var/tag.cfg"); }));
    // Kind 5 is acknowledged (type 150) and dumps nothing.
    EXPECT_EQ(exchange(sock(), request(0x0595, 0, {})), ack(150));
}

TEST_F(RequestsTest, LanAddressChangeEmptiesTheApTable)
{
    EXPECT_EQ(exchange(sock(), request(37, 0, {})), ack(38));
    EXPECT_EQ(exchange(sock(), request(35, 0, {})), ack(35)); // all counters 0
    // The records are gone from memory only; the rows stay.
    EXPECT_EQ(sqlite(*root_, kApDb, "select count(*) from ap_basic;"), "3\n");
}

TEST_F(RequestsTest, UnknownAndMalformedRequestsGetNoReply)
{
    for (uint16_t type : {0, 1, 33, 150, 200, 0x0133})
        EXPECT_TRUE(exchange(sock(), request(type, 0, {})).empty()) << type;
    EXPECT_TRUE(d_->wait_output("msg error\n"));

    // More data announced than sent: the read is given up, no reply.
    EXPECT_TRUE(exchange_and_hold(sock(), request(35, 0, {1, 2, 3}, 100)).empty());
    EXPECT_TRUE(d_->wait_output("bad read msg"));
    // A client that sends nothing at all.
    EXPECT_TRUE(exchange(sock(), {}).empty());
    // A negative length is read as a header alone.
    Bytes three = ack(35);
    three[0] = 3;
    EXPECT_EQ(exchange(sock(), request(35, 0, {}, -5)), three);
}

TEST_F(RequestsTest, ClosedDatabasesFailCleanly)
{
    // No reply of any kind.
    EXPECT_TRUE(exchange(sock(), request(123, 0, {})).empty());
    EXPECT_TRUE(d_->wait_output("SET_AC_SQL_CLOSED_REQ"));

    // Work that needs the database still runs and fails without harm.
    EXPECT_EQ(exchange(sock(), request(16, 1, kMac1)), ack(17));
    EXPECT_EQ(exchange(sock(), request(10, 1, cat({kMac3, {'x'}}))), ack(11));
    EXPECT_EQ(exchange(sock(), request(34, 0, {})), ack(35));
    Bytes two = ack(35);
    two[0] = 2;
    EXPECT_EQ(exchange(sock(), request(35, 0, {})), two);
    EXPECT_TRUE(d_->running());
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(sqlite(*root_, kApDb, "select apname from ap_basic order by apmac;"),
              "first\nsecond\nthird\n");
}

} // namespace
} // namespace apmgrd_test
