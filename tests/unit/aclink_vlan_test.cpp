// VLAN rules of the controller's switch ports as the master AC gives them:
// sequences of rules against the exact nvram and store settings they leave,
// malformed rules that change and commit nothing, the rule list as JSON.
// Requests are written out by hand (20-byte header, 352-byte record).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "aclink_slave_env.h"
#include "acwtp_client.h"
#include "acwtp_client_vlan.h"
#include "cfm.h"
#include "nvram.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Settings = std::map<std::string, std::string>;


// Copies the characters with no terminator and no bound. The end of the text comes from the zeros
// request() fills the buffer with, so a text must be shorter than its field to end inside it.
void put_text(Bytes &b, size_t at, const std::string &s)
{
    std::memcpy(b.data() + at, s.data(), s.size());
}

// The relayed message: header with msg_data_len, then ID, action, port,
// vlan at 0, 32, 64, 96 of the record.
Bytes request(const std::string &id, const std::string &action, const std::string &port, const std::string &vlan)
{
    // The zero fill makes an empty argument an empty text and ends a shorter text inside its
    // field. The VLAN field, from 96 to the end of the record, holds 256 bytes.
    Bytes b(20 + 352, 0);
    b[4] = 90;
    const int32_t len = 352;
    // Copied in the machine's own byte order, since send() hands these bytes to the handler by a
    // plain cast.
    std::memcpy(&b[16], &len, 4);
    put_text(b, 20 + 0, id);
    put_text(b, 20 + 32, action);
    put_text(b, 20 + 64, port);
    put_text(b, 20 + 96, vlan);
    return b;
}

// The handler's return value and its reply. The text is cut by the length the handler reports, not
// at a zero byte.
struct Answer {
    int rc;
    std::string text;
};

// Calls the set handler directly, without the relayed get table that get_rules() goes through. The
// length starts at 999, a value the 64-byte reply cannot have, so the handler has to set it even
// when it refuses: an empty text in the result means that it wrote 0.
Answer send(const Bytes &req)
{
    uint8_t reply[64];
    uint32_t len = 999;
    const int rc = remote_set_vlan(reinterpret_cast<const AC_MSG_PKT *>(req.data()), reply, sizeof reply, &len);
    return {rc, std::string(reinterpret_cast<char *>(reply), len)};
}

// The ID stays empty: an added rule gets its number from its place in the list, as vlan_conf_1,
// vlan_conf_2 and so on.
Answer add(const std::string &port, const std::string &vlan)
{
    return send(request("", "add", port, vlan));
}

// Only the rule number is sent. The ports and VLANs to take back have to come from the stored
// rule.
Answer del(const std::string &id)
{
    return send(request(id, "del", "", ""));
}

// The rule list as the master asks for it: code 89 through the relayed get
// table.
std::string get_rules()
{
    // The check further down is EXPECT and not ASSERT because this function returns a value, and
    // ASSERT works only in functions returning void.
    uint8_t req[20] = {0};
    req[4] = 89;
    std::vector<uint8_t> area(AC_LINK_POOL_BLOCK);
    uint32_t len = 0;
    char image[64];
    EXPECT_TRUE(remote_get_answer(reinterpret_cast<const AC_MSG_PKT *>(req), area.data(), area.size(), &len, image));
    return std::string(reinterpret_cast<char *>(area.data()), len);
}

// Every key of the two stores that this code may touch, as read through
// their APIs (so uncommitted changes show as well).
Settings settings()
{
    // The prefix "nvram " or "cfm " keeps the two stores apart in one map, and SetUp() cuts it off
    // again by its length, 6 or 4.
    Settings s;
    for (int i = 0; i <= 49; ++i) {
        const std::string k = "qvlan" + std::to_string(i) + "_vlanid";
        if (const char *v = bcm_nvram_get(k.c_str()))
            s["nvram " + k] = v;
    }
    // Wider than the ids a rule may name: 0 and 4095 are refused as rule input, so a list stored
    // under either would show up as an extra key.
    for (int id = 0; id <= 4095; ++id) {
        const std::string k = "vlan" + std::to_string(id) + "ports";
        if (const char *v = bcm_nvram_get(k.c_str()))
            s["nvram " + k] = v;
    }
    char v[512];
    for (int i = 0; i <= 64; ++i) {
        const std::string k = "vlan_conf_" + std::to_string(i);
        // A key that is present with an empty value still gets an entry, which is how an emptied
        // rule differs from a missing one in the comparisons.
        if (GetValue(k.c_str(), v, sizeof v))
            s["cfm " + k] = v;
    }
    if (GetValue("vlan_conf_num", v, sizeof v))
        s["cfm vlan_conf_num"] = v;
    return s;
}

// The same keys as the committed files hold them.
Settings committed()
{
    // Built from the files' text, not through the store APIs, so a change that was never committed
    // makes this map differ from settings(). Keys are picked by prefix alone: one outside the
    // index ranges settings() asks for also appears here and breaks the comparison.
    Settings s;
    for (const auto &[file, tag] : {std::pair{"/etc/nvram.conf", "nvram "}, std::pair{"/etc/cfm.conf", "cfm "}}) {
        std::istringstream in(slavetest::root().read(file));
        std::string line;
        while (std::getline(in, line)) {
            // The split is at the first equals sign, so a value may contain more of them.
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = line.substr(0, eq);
            if (key.rfind("qvlan", 0) == 0 || key.rfind("vlan", 0) == 0)
                s[tag + key] = line.substr(eq + 1);
        }
    }
    return s;
}

// Shows whether a file was replaced by a new one, even one with the same content; rewriting a file
// in place would keep the number. A file that cannot be examined gives 0, so callers must rule out
// 0 before they compare.
ino_t inode(const std::string &file)
{
    struct stat st{};
    return ::stat(slavetest::root().path(file).c_str(), &st) == 0 ? st.st_ino : 0;
}

// The stores live as long as the test process, so what one test leaves would reach the next.
// SetUp() removes the keys settings() finds and commits that, which puts the files in the same
// empty state as the stores.
class VlanRules : public ::testing::Test {
protected:
    // Every test starts from stores without VLAN keys, committed.
    void SetUp() override
    {
        // settings() returns a copy that lives for the whole loop, so removing keys from the
        // stores does not disturb the walk.
        for (const auto &[k, v] : settings()) {
            if (k.rfind("nvram ", 0) == 0)
                bcm_nvram_unset(k.substr(6).c_str());
            else
                UnSetValue(k.substr(4).c_str());
        }
        ASSERT_EQ(bcm_nvram_commit(), 0);
        ASSERT_EQ(CommitCfm(), 0);
        ASSERT_TRUE(settings().empty());
    }

    // Takes plain nvram keys, without the prefix that settings() adds. It commits, so that after a
    // refused rule the committed files can be expected to hold the seeded values too.
    static void seed(const Settings &s)
    {
        for (const auto &[k, v] : s)
            ASSERT_EQ(bcm_nvram_set(k.c_str(), v.c_str()), 0);
        ASSERT_EQ(bcm_nvram_commit(), 0);
    }
};

const std::string kOk = "{\"errCode\":\"0\"}";
// A bare word and not JSON like the other two answers, though the return value is 255 for both
// refusals.
const std::string kOver = "vlan_num_over";
const std::string kBad = "{\"errCode\":\"1\"}";
// The port list of the extra VLAN in slot 49. In the lists made from rules a port digit is stored
// one lower with a "t" after it, so ports "13" give "0t 2t 5*".
const std::string kAllPorts = "0 1 2 3 4 5*";

// One request and its expected answer. For an action other than the two named, the loop sends the
// second field as the rule number together with port 1.
struct Step {
    std::string action; // "add" or "del"
    std::string a;      // ports, or the rule number
    std::string vlan;
    std::string answer;
};

// Runs each sequence from empty or seeded stores and compares complete maps, so a leftover key
// fails as surely as a wrong value. Slots are not compacted: after rules for VLANs 10, 20 and 30,
// deleting the second leaves qvlan0 and qvlan2 with qvlan1 unset, while the stored rules do close
// up to vlan_conf_1 and vlan_conf_2.
TEST_F(VlanRules, SequencesLeaveTheExactSettings)
{
    // 46 used slots (VLANs 101..146) for the free-slot cases.
    Settings slots46;
    // Fills slots 0 to 45. Slot 49 belongs to the extra VLAN and rules get at most 48 ids: 46 + 3
    // = 49 is refused, 46 + 2 = 48 is accepted.
    for (int i = 0; i < 46; ++i)
        slots46["qvlan" + std::to_string(i) + "_vlanid"] = std::to_string(101 + i);

    // An empty final map stands for a sequence refused from the start; the loop then expects the
    // seeded settings instead.
    struct Case {
        const char *name;
        Settings seeded; // nvram before the steps
        std::vector<Step> steps;
        Settings want; // every VLAN key of both stores afterwards
    } cases[] = {
        {"ports 1 and 3 to a new VLAN",
         {},
         {{"add", "13", "10", kOk}},
         {{"nvram vlan10ports", "0t 2t 5*"},
          {"nvram qvlan0_vlanid", "10"},
          {"nvram qvlan49_vlanid", "1"},
          {"nvram vlan1ports", kAllPorts},
          {"cfm vlan_conf_num", "1"},
          {"cfm vlan_conf_1", "13;10"}}},
        {"a port goes in front, a port already there stays",
         {},
         {{"add", "13", "10", kOk}, {"add", "2", "10", kOk}, {"add", "1", "10", kOk}},
         {{"nvram vlan10ports", "1t 0t 2t 5*"},
          {"nvram qvlan0_vlanid", "10"},
          {"nvram qvlan49_vlanid", "1"},
          {"nvram vlan1ports", kAllPorts},
          {"cfm vlan_conf_num", "3"},
          {"cfm vlan_conf_1", "13;10"},
          {"cfm vlan_conf_2", "2;10"},
          {"cfm vlan_conf_3", "1;10"}}},
        {"a range whose start is above its end adds no VLAN but is stored",
         {},
         {{"add", "13", "5-3", kOk}},
         {{"nvram qvlan49_vlanid", "1"},
          {"nvram vlan1ports", kAllPorts},
          {"cfm vlan_conf_num", "1"},
          {"cfm vlan_conf_1", "13;5-3"}}},
        {"49 ids are too many",
         {},
         {{"add", "1", "1-49", kOver}},
         {}},
        {"ranges and ids in order, repeated ports kept in a new list",
         {},
         {{"add", "41", "7,3-4", kOk}, {"add", "22", "20", kOk}},
         {{"nvram vlan7ports", "3t 0t 5*"},
          {"nvram vlan3ports", "3t 0t 5*"},
          {"nvram vlan4ports", "3t 0t 5*"},
          {"nvram vlan20ports", "1t 1t 5*"},
          {"nvram qvlan0_vlanid", "7"},
          {"nvram qvlan1_vlanid", "3"},
          {"nvram qvlan2_vlanid", "4"},
          {"nvram qvlan3_vlanid", "20"},
          {"nvram qvlan49_vlanid", "1"},
          {"nvram vlan1ports", kAllPorts},
          {"cfm vlan_conf_num", "2"},
          {"cfm vlan_conf_1", "41;7,3-4"},
          {"cfm vlan_conf_2", "22;20"}}},
        {"the extra VLAN moves off an id a rule takes",
         {},
         {{"add", "1", "1", kOk}, {"add", "2", "2", kOk}},
         {{"nvram vlan1ports", "0t 5*"},
          {"nvram vlan2ports", "1t 5*"},
          {"nvram qvlan0_vlanid", "1"},
          {"nvram qvlan1_vlanid", "2"},
          {"nvram qvlan49_vlanid", "3"},
          {"nvram vlan3ports", kAllPorts},
          {"cfm vlan_conf_num", "2"},
          {"cfm vlan_conf_1", "1;1"},
          {"cfm vlan_conf_2", "2;2"}}},
        {"46 used slots: three new ids refused, two new and one held accepted",
         slots46,
         {{"add", "1", "200,201,202", kOver}, {"add", "1", "200,201,101", kOk}},
         [&] {
             // VLAN 101 already holds slot 0, so just 200 and 201 take new slots, 46 and 47. It
             // still gains a port list, because the seed gave it a slot and no ports.
             Settings w;
             for (const auto &[k, v] : slots46)
                 w["nvram " + k] = v;
             w["nvram qvlan46_vlanid"] = "200";
             w["nvram qvlan47_vlanid"] = "201";
             w["nvram vlan200ports"] = "0t 5*";
             w["nvram vlan201ports"] = "0t 5*";
             w["nvram vlan101ports"] = "0t 5*";
             w["nvram qvlan49_vlanid"] = "1";
             w["nvram vlan1ports"] = kAllPorts;
             w["cfm vlan_conf_num"] = "1";
             w["cfm vlan_conf_1"] = "1;200,201,101";
             return w;
         }()},
        {"deleting rule 2 of 3 renumbers and frees the VLAN it alone used",
         {},
         {{"add", "1", "10", kOk}, {"add", "2", "20", kOk}, {"add", "3", "30", kOk}, {"del", "2", "", kOk}},
         {{"nvram vlan10ports", "0t 5*"},
          {"nvram vlan30ports", "2t 5*"},
          {"nvram qvlan0_vlanid", "10"},
          {"nvram qvlan2_vlanid", "30"},
          {"nvram qvlan49_vlanid", "1"},
          {"nvram vlan1ports", kAllPorts},
          {"cfm vlan_conf_num", "2"},
          {"cfm vlan_conf_1", "1;10"},
          {"cfm vlan_conf_2", "3;30"}}},
        {"deleting some ports of a VLAN keeps it with the others",
         {},
         {{"add", "12", "10", kOk}, {"add", "3", "10,11", kOk}, {"del", "1", "", kOk}},
         {{"nvram vlan10ports", "2t 5*"},
          {"nvram vlan11ports", "2t 5*"},
          {"nvram qvlan0_vlanid", "10"},
          {"nvram qvlan1_vlanid", "11"},
          {"nvram qvlan49_vlanid", "1"},
          {"nvram vlan1ports", kAllPorts},
          {"cfm vlan_conf_num", "1"},
          {"cfm vlan_conf_1", "3;10,11"}}},
        {"a VLAN made free gives its id back to the extra VLAN",
         {},
         {{"add", "1", "1", kOk}, {"del", "1", "", kOk}},
         {{"nvram qvlan49_vlanid", "1"}, {"nvram vlan1ports", kAllPorts}, {"cfm vlan_conf_num", "0"}}},
        {"rule numbers outside the list, or not numbers, change nothing",
         {},
         {{"add", "1", "10", kOk},
          {"del", "0", "", kOk},
          {"del", "2", "", kOk},
          {"del", "", "", kOk},
          {"del", "1x", "", kOk},
          {"del", "-1", "", kOk},
          {"mod", "1", "20", kOk}},
         {{"nvram vlan10ports", "0t 5*"},
          {"nvram qvlan0_vlanid", "10"},
          {"nvram qvlan49_vlanid", "1"},
          {"nvram vlan1ports", kAllPorts},
          {"cfm vlan_conf_num", "1"},
          {"cfm vlan_conf_1", "1;10"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework prepares the stores once per test, not once per table row, so each row has
        // to clear them itself.
        SetUp();
        seed(c.seeded);
        for (const Step &s : c.steps) {
            SCOPED_TRACE(s.action + " " + s.a + " " + s.vlan);
            // The last branch sends an unknown action, such as "mod", which is answered as a
            // success and changes nothing.
            const Answer got = s.action == "add" ? add(s.a, s.vlan)
                               : s.action == "del" ? del(s.a)
                                                   : send(request(s.a, s.action, "1", s.vlan));
            EXPECT_EQ(got.text, s.answer);
            EXPECT_EQ(got.rc, s.answer == kOk ? 0 : 255);
        }
        Settings want = c.want;
        // The seed map has plain nvram keys, so the prefix is added before comparing. With nothing
        // seeded the expected map stays empty.
        if (want.empty()) // refused at once: as seeded
            for (const auto &[k, v] : c.seeded)
                want["nvram " + k] = v;
        // The stores and the files are compared separately: the first shows a wrong result, the
        // second one that was not committed.
        EXPECT_EQ(settings(), want);
        EXPECT_EQ(committed(), want);
    }
}

TEST_F(VlanRules, MalformedRulesChangeAndCommitNothing)
{
    // One accepted rule first, so that there are settings to damage and both files exist with an
    // inode to compare.
    ASSERT_EQ(add("13", "10").text, kOk);
    const Settings before = settings();
    const ino_t nv = inode("/etc/nvram.conf"), cfm = inode("/etc/cfm.conf");
    ASSERT_NE(nv, 0u);
    ASSERT_NE(cfm, 0u);

    // One "2" and 48 times ",2" make 97 characters, which fit the field. The refusal is thus for
    // the number of items, not for the length of the text or the number of different ids.
    const std::string items49 = [] {
        std::string s = "2";
        for (int i = 1; i < 49; ++i)
            s += ",2";
        return s;
    }();
    struct Case {
        std::string port, vlan;
    } cases[] = {
        {"", "20"},
        {"0", "20"},
        {"6", "20"},
        {"1;", "20"},
        {"1 3", "20"},
        {"1\n", "20"},
        {"a", "20"},
        {"1", ""},
        {"1", "0"},
        {"1", "4095"},
        {"1", "20;30"},
        {"1", "20\n"},
        {"1", "20,,30"},
        {"1", ",20"},
        {"1", "20,"},
        {"1", "20-"},
        {"1", "-20"},
        {"1", "1-2-3"},
        {"1", "20 "},
        {"1", "abc"},
        {"1", "0-5"},
        {"1", "00000020"}, // a bound of more than 7 characters
        {"1", items49},     // 49 items, though only one id
        {std::string(32, '1'), "20"},             // fills its field unterminated
        {"1", std::string(256, '2')},             // likewise
        {"1", "1-4094,x"},                        // malformed before too long
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("port \"" + c.port + "\" vlan \"" + c.vlan.substr(0, 40) + "\"");
        Bytes req = request("", "add", "", "");
        // The copies are cut to the field widths, 32 and 256, because two rows fill their field
        // with no zero left. After a full port field the VLAN text follows directly; after a full
        // VLAN field the record ends.
        std::memcpy(&req[20 + 64], c.port.data(), std::min<size_t>(c.port.size(), 32));
        std::memcpy(&req[20 + 96], c.vlan.data(), std::min<size_t>(c.vlan.size(), 256));
        const Answer got = send(req);
        EXPECT_EQ(got.rc, 255);
        EXPECT_EQ(got.text, kBad);
        // Checked after each row, so the trace names the text that changed something.
        EXPECT_EQ(settings(), before);
    }
    // Too many ids after a valid text is the rule-count refusal.
    EXPECT_EQ(add("1", "1-4094").text, kOver);
    EXPECT_EQ(settings(), before);
    // Equal contents would not reveal a commit that wrote the same values again; an unchanged
    // inode shows that the files were not replaced.
    EXPECT_EQ(inode("/etc/nvram.conf"), nv);
    EXPECT_EQ(inode("/etc/cfm.conf"), cfm);
    EXPECT_EQ(committed(), before);
}

TEST_F(VlanRules, RequestWithoutDataIsRefusedWithoutAnswer)
{
    // The record stays complete and valid while the header's length becomes 0, so the refusal can
    // rest only on that length.
    Bytes req = request("", "add", "1", "10");
    const int32_t zero = 0;
    std::memcpy(&req[16], &zero, 4);
    const Answer got = send(req);
    EXPECT_EQ(got.rc, 255);
    EXPECT_EQ(got.text, "");
    EXPECT_TRUE(settings().empty());

    // A short record counts with zeros for the rest: "add" of port 1 with
    // the VLAN text cut after "1" (98 bytes of the record arrived).
    req = request("", "add", "1", "10");
    // The VLAN field starts at byte 96 of the record, so 97 bytes keep exactly the first character
    // of "10", and the rule is stored as "1;1".
    const int32_t short_len = 97;
    std::memcpy(&req[16], &short_len, 4);
    // The buffer is cut to the declared length as well, so the bytes beyond it are not there to be
    // read.
    req.resize(20 + 97);
    EXPECT_EQ(send(req).text, kOk);
    EXPECT_EQ(settings().at("cfm vlan_conf_1"), "1;1");
}

// Rules are stored as port;vlan but listed with the VLAN first. SetUp() has removed vlan_conf_num,
// so the first check also covers a list whose count is missing.
TEST_F(VlanRules, RulesListedAsJsonVlanBeforePort)
{
    EXPECT_EQ(get_rules(), "[]");
    ASSERT_EQ(add("1", "10").text, kOk);
    ASSERT_EQ(add("2", "20,30").text, kOk);
    EXPECT_EQ(get_rules(), "[{\"vlan\":\"10\",\"port\":\"1\"},{\"vlan\":\"20,30\",\"port\":\"2\"}]");

    // Stored texts that do not split give empty objects; the VLAN part ends
    // at a blank; a missing rule is empty too.
    ASSERT_EQ(SetValue("vlan_conf_3", "no separator"), 0);
    // Has the separator but no port in front of it, which counts as not splitting.
    ASSERT_EQ(SetValue("vlan_conf_4", ";10"), 0);
    ASSERT_EQ(SetValue("vlan_conf_5", "3;40 50"), 0);
    // The count is one more than the texts stored, so the sixth rule is the missing one.
    ASSERT_EQ(SetValue("vlan_conf_num", "6"), 0);
    EXPECT_EQ(get_rules(), "[{\"vlan\":\"10\",\"port\":\"1\"},{\"vlan\":\"20,30\",\"port\":\"2\"},{},{},"
                           "{\"vlan\":\"40\",\"port\":\"3\"},{}]");

    // Deleting a stored text that is not a rule leaves nvram alone and
    // still renumbers.
    const Settings before = settings();
    // The later texts move down by one: 4 goes to 3, 5 to 4, and the missing 6 to 5 as an empty
    // text. The count drops from 6 to 5.
    EXPECT_EQ(del("3").text, kOk);
    Settings want = before;
    want["cfm vlan_conf_3"] = ";10";
    want["cfm vlan_conf_4"] = "3;40 50";
    want["cfm vlan_conf_5"] = "";
    want.erase("cfm vlan_conf_6");
    want["cfm vlan_conf_num"] = "5";
    EXPECT_EQ(settings(), want);

    // An answer that does not fit is empty.
    uint8_t small[16];
    // Starts at 7 so that the 0 expected below must have been written by the call, which still
    // returns 0 when the list does not fit.
    uint32_t len = 7;
    EXPECT_EQ(remote_get_vlan(small, sizeof small, &len), 0);
    EXPECT_EQ(len, 0u);
}

} // namespace
