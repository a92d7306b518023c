// The portal authentication tables: verdicts for web users, access codes,
// the MAC white list and the phone black list; the bound-MAC files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mxu_ap_portal.h"
#include "mxu_test_util.h"

using namespace mxutest;

namespace {

// Fixture for the portal tables. The library keeps them for the life of the process, so SetUp
// empties the web-user and access-code tables of both the local and the cloud family; without
// that, accounts of one test would show up in the next. The helpers wrap the local family: they
// build a message, make one call and hand back its code, with small numbers standing for client
// MACs.
class MxuTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        root();
        mxu_ap_portal_clear_web_user();
        mxu_ap_portal_clear_access_code();
        mxu_cloud_ap_portal_clear_web_user();
        mxu_cloud_ap_portal_clear_access_code();
    }

    static int add(const MXU_WEB_USER &u) { return mxu_ap_portal_add_web_user(1, &u); }
    static int login(const std::string &user, const std::string &pass, int mac)
    {
        AP_PT_MSG m = pt_msg(C_WEB_AUTH_CHECK, user, pass, mac_text(mac));
        return mxu_ap_portal_check_web_user(&m);
    }
    static int web_state(const std::string &user)
    {
        MXU_WEB_USER u = web_user(user, "", 1);
        // The preset -1 lets callers tell an account that was not found from one whose state is 0.
        u.state = -1;
        return mxu_get_web_state(&u) == 0 ? u.state : -1;
    }
    // The type picks the event: C_LINK_UP reports a client as present,
    // C_WEB_AUTH_MODIFY_USER_STATE reports that it has left.
    static int client_state(int type, const std::string &user, int mac)
    {
        AP_PT_MSG m = pt_msg(type, user, "", mac_text(mac));
        return mxu_ap_portal_modify_web_user_state(&m);
    }
    static int code_login(const std::string &code, int mac)
    {
        // An access code travels in the password field; the user name stays empty.
        AP_PT_MSG m = pt_msg(C_ACCESS_CODE_AUTH_CHECK, "", code, mac_text(mac));
        return mxu_ap_portal_check_access_code_user(&m);
    }
    static int code_client(int type, const std::string &code, int mac)
    {
        AP_PT_MSG m = pt_msg(type, "", code, mac_text(mac));
        return mxu_ap_portal_modify_access_code_user_state(&m);
    }
};

TEST_F(MxuTables, WebUserVerdicts)
{
    ASSERT_EQ(add(web_user("anna", "pw1", 150)), 0);                       // 150: no limit
    ASSERT_EQ(add(web_user("old", "pw2", 150, "2001-02-03 04:05")), 0);      // expired
    // A limit of 0 goes with a list of bound MACs: such an account accepts the listed clients
    // instead of counting them.
    ASSERT_EQ(add(web_user("bound", "pw3", 0, "", {mac_text(1), mac_text(2)})), 0);
    ASSERT_EQ(add(web_user("#hash", "pw4", 150)), 0);                        // no chain: not kept
    ASSERT_EQ(add(web_user("pair", "pw5", 2)), 0);

    // The rows run in order and build on each other. Clients 1 and 2 fill the two places of
    // "pair", client 3 is refused without being recorded, and client 1 may log in again because it
    // is already listed and is not counted twice.
    struct Case {
        std::string user, pass;
        int mac, want;
    } cases[] = {
        {"anna", "pw1", 1, WEB_USER_OK},
        {"anna", "pw1", 2, WEB_USER_OK},
        {"anna", "pw1", 3, WEB_USER_OK},
        {"anna", "bad", 1, WEB_USER_ERROR},
        {"anna", "pw", 1, WEB_USER_ERROR},        // a prefix is not the password
        {"ann", "pw1", 1, WEB_USER_ERROR},
        {"nobody", "pw1", 1, WEB_USER_ERROR},
        {"#hash", "pw4", 1, WEB_USER_ERROR},
        {"old", "pw2", 1, WEB_USER_TIMEOUT},
        {"bound", "pw3", 3, WEB_USER_MAC_ERROR},
        {"bound", "pw3", 2, WEB_USER_OK},
        {"pair", "pw5", 1, WEB_USER_OK},
        {"pair", "pw5", 2, WEB_USER_OK},
        {"pair", "pw5", 3, WEB_USER_NUM_LIMIT},   // two online already
        {"pair", "pw5", 1, WEB_USER_OK},          // one of the two
        {"pair", "pw5", 3, WEB_USER_NUM_LIMIT},   // online stayed 2
    };
    for (const auto &c : cases)
        EXPECT_EQ(login(c.user, c.pass, c.mac), c.want) << c.user << "/" << c.pass << " from " << c.mac;

    EXPECT_EQ(web_state("anna"), 1);
    // States seen here: 0 is idle, 1 online and 2 expired; -1 is the helper's own value for an
    // account that was not found.
    EXPECT_EQ(web_state("old"), 2);
    EXPECT_EQ(web_state("#hash"), -1);

    // One of the pair leaves: the third gets in.
    EXPECT_EQ(client_state(C_WEB_AUTH_MODIFY_USER_STATE, "pair", 2), 0);
    EXPECT_EQ(login("pair", "pw5", 3), WEB_USER_OK);
    // Both leave: the account is idle again.
    EXPECT_EQ(client_state(C_WEB_AUTH_MODIFY_USER_STATE, "pair", 1), 0);
    EXPECT_EQ(client_state(C_WEB_AUTH_MODIFY_USER_STATE, "pair", 3), 0);
    EXPECT_EQ(web_state("pair"), 0);
    EXPECT_EQ(client_state(C_WEB_AUTH_MODIFY_USER_STATE, "pair", 3), 255);   // not listed any more
    // A link-up of a client not listed records it, yet answers 255.
    EXPECT_EQ(client_state(C_LINK_UP, "pair", 7), 255);
    EXPECT_EQ(web_state("pair"), 1);
    // The call before it answered 255 but did record client 7, so the same event now finds the
    // client and answers 0.
    EXPECT_EQ(client_state(C_LINK_UP, "pair", 7), 0);
    EXPECT_EQ(client_state(C_LINK_UP, "#hash", 7), 255);
}

TEST_F(MxuTables, UpdateRenamesAndDeleteRemoves)
{
    ASSERT_EQ(add(web_user("anna", "pw", 150)), 0);
    MXU_WEB_USER u = web_user("bob", "pw", 150);
    // The account is looked up by last_username; username carries the name it has afterwards.
    // Equal names change the other fields in place.
    std::strcpy(u.last_username, "anna");
    ASSERT_EQ(mxu_ap_portal_update_web_user(&u), 0);
    EXPECT_EQ(login("bob", "pw", 1), WEB_USER_OK);
    EXPECT_EQ(login("anna", "pw", 1), WEB_USER_ERROR);
    MXU_WEB_USER again = web_user("bob", "pw2", 150);
    std::strcpy(again.last_username, "bob");
    EXPECT_EQ(mxu_ap_portal_update_web_user(&again), 0);   // found under its new name
    EXPECT_EQ(login("bob", "pw2", 1), WEB_USER_OK);
    EXPECT_EQ(mxu_ap_portal_update_web_user(&u), 255);     // nobody is anna now

    // A new name that could never be found again is refused whole.
    MXU_WEB_USER bad = web_user("#bob", "pw", 150);
    std::strcpy(bad.last_username, "bob");
    EXPECT_EQ(mxu_ap_portal_update_web_user(&bad), 255);
    // The old password still works, so the refused update changed neither the name nor the
    // password.
    EXPECT_EQ(login("bob", "pw2", 1), WEB_USER_OK);

    // An expired account updated with a later end comes back idle.
    MXU_WEB_USER past = web_user("bob", "pw2", 150, "2001-01-01 00:00");
    std::strcpy(past.last_username, "bob");
    ASSERT_EQ(mxu_ap_portal_update_web_user(&past), 0);
    EXPECT_EQ(login("bob", "pw2", 1), WEB_USER_TIMEOUT);
    // An end one hour ahead of the present replaces the one in 2001.
    MXU_WEB_USER later = web_user("bob", "pw2", 150, time_text(3600));
    std::strcpy(later.last_username, "bob");
    ASSERT_EQ(mxu_ap_portal_update_web_user(&later), 0);
    // The update itself clears the expired state, before a login has taken place.
    EXPECT_EQ(web_state("bob"), 0);
    EXPECT_EQ(login("bob", "pw2", 1), WEB_USER_OK);

    // A delete also goes by last_username, which is why username and password can stay empty.
    MXU_WEB_USER del = web_user("", "", 0);
    std::strcpy(del.last_username, "bob");
    EXPECT_EQ(mxu_ap_portal_del_web_user(&del), 0);
    EXPECT_EQ(login("bob", "pw2", 1), WEB_USER_ERROR);
    EXPECT_EQ(mxu_ap_portal_del_web_user(&del), 255);
}

// An update leaves an online account idle with its clients listed: a
// link-up of one of them marks it online again, its leaving idles it.
TEST_F(MxuTables, LinkUpOfAListedClientMarksTheAccountOnline)
{
    ASSERT_EQ(add(web_user("anna", "pw", 150)), 0);
    ASSERT_EQ(login("anna", "pw", 1), WEB_USER_OK);
    MXU_WEB_USER u = web_user("anna", "pw", 150);
    std::strcpy(u.last_username, "anna");
    ASSERT_EQ(mxu_ap_portal_update_web_user(&u), 0);
    EXPECT_EQ(web_state("anna"), 0);
    // Answer 0 means that client 1 was still listed, since an unlisted client would get 255. The
    // update reset the state but kept the client list.
    EXPECT_EQ(client_state(C_LINK_UP, "anna", 1), 0);
    EXPECT_EQ(web_state("anna"), 1);
    EXPECT_EQ(client_state(C_WEB_AUTH_MODIFY_USER_STATE, "anna", 1), 0);
    EXPECT_EQ(web_state("anna"), 0);
}

TEST_F(MxuTables, NamesRepeatTheNewestStandsFirst)
{
    // Adding a name twice is accepted and keeps both entries, each with its own password.
    ASSERT_EQ(add(web_user("anna", "one", 150)), 0);
    ASSERT_EQ(add(web_user("anna", "two", 150)), 0);
    EXPECT_EQ(login("anna", "one", 1), WEB_USER_OK);   // the check matches name and password
    EXPECT_EQ(login("anna", "two", 1), WEB_USER_OK);
    MXU_WEB_USER del = web_user("", "", 0);
    std::strcpy(del.last_username, "anna");
    ASSERT_EQ(mxu_ap_portal_del_web_user(&del), 0);    // the newest goes first
    EXPECT_EQ(login("anna", "two", 1), WEB_USER_ERROR);
    EXPECT_EQ(login("anna", "one", 1), WEB_USER_OK);
}

TEST_F(MxuTables, AddCountLimit)
{
    std::vector<MXU_WEB_USER> users;
    for (int i = 0; i < 1001; ++i)
        users.push_back(web_user("u" + std::to_string(i), "p", 150));
    // One entry too many refuses the whole batch: u0 is missing afterwards, so the first 1000 are
    // not taken over quietly.
    EXPECT_EQ(mxu_ap_portal_add_web_user(1001, users.data()), 255);
    EXPECT_EQ(web_state("u0"), -1);
    // The same array with a count of 1000: u999 is the last one read and u1000 stays out.
    EXPECT_EQ(mxu_ap_portal_add_web_user(1000, users.data()), 0);
    EXPECT_EQ(web_state("u0"), 0);
    EXPECT_EQ(web_state("u999"), 0);
    EXPECT_EQ(web_state("u1000"), -1);

    std::vector<MXU_ACCESS_CODE_USER> codes(1001, access_code("c", 0, "00:00"));
    EXPECT_EQ(mxu_ap_portal_add_access_code(1001, codes.data()), 255);
    EXPECT_EQ(code_login("c", 1), ACCESS_CODE_ERROR);
}

TEST_F(MxuTables, BoundMacFilesArePlainNamedWrittenReadAndRemoved)
{
    // Adding an account with limit 0 and bound MACs also writes them to a file named after the
    // user, one per line.
    ASSERT_EQ(add(web_user("kiosk", "pw", 0, "", {mac_text(1), mac_text(2)})), 0);
    EXPECT_EQ(root().read("/mnt/s_brcmnand/mac_web_kiosk"), mac_text(1) + "\n" + mac_text(2) + "\n");

    MXU_WEB_USER back = web_user("kiosk", "", 0);
    ASSERT_EQ(mxu_get_web_mac_from_file(&back), 0);
    EXPECT_STREQ(back.web_mac[0], mac_text(1).c_str());
    EXPECT_STREQ(back.web_mac[1], mac_text(2).c_str());
    EXPECT_STREQ(back.web_mac[2], "");

    MXU_WEB_USER limited = web_user("kiosk", "", 3);
    // With a limit the file is not needed, so the call succeeds and leaves the list empty. For
    // limit 0 a missing file is an error, 255.
    EXPECT_EQ(mxu_get_web_mac_from_file(&limited), 0);     // not read with a limit
    EXPECT_STREQ(limited.web_mac[0], "");
    MXU_WEB_USER missing = web_user("nofile", "", 0);
    EXPECT_EQ(mxu_get_web_mac_from_file(&missing), 255);

    // Names that are not plain file names get no file, read or written.
    root().write("/mnt/x", "aa:bb:cc:dd:ee:ff\n");
    // The account itself is still accepted under such a name; what it lacks is the file. The file
    // seeded above must come through with its contents unchanged.
    for (const char *name : {"../x", "a/b", "..", ".", "sp ace"}) {
        ASSERT_EQ(add(web_user(name, "pw", 0, "", {mac_text(3)})), 0);
        MXU_WEB_USER r = web_user(name, "", 0);
        EXPECT_EQ(mxu_get_web_mac_from_file(&r), 255) << name;
    }
    EXPECT_FALSE(root().exists("/mnt/s_brcmnand/mac_web_a"));
    EXPECT_EQ(root().read("/mnt/x"), "aa:bb:cc:dd:ee:ff\n");

    // A rename moves the file; a delete removes it.
    MXU_WEB_USER u = web_user("kiosk2", "pw", 0, "", {mac_text(4)});
    std::strcpy(u.last_username, "kiosk");
    ASSERT_EQ(mxu_ap_portal_update_web_user(&u), 0);
    EXPECT_FALSE(root().exists("/mnt/s_brcmnand/mac_web_kiosk"));
    EXPECT_EQ(root().read("/mnt/s_brcmnand/mac_web_kiosk2"), mac_text(4) + "\n");
    MXU_WEB_USER del = web_user("", "", 0);
    std::strcpy(del.last_username, "kiosk2");
    ASSERT_EQ(mxu_ap_portal_del_web_user(&del), 0);
    EXPECT_FALSE(root().exists("/mnt/s_brcmnand/mac_web_kiosk2"));

    // At most 20 lines are read back.
    std::string many;
    // Writes 25 lines, five more than are read back.
    for (int i = 0; i < 25; ++i)
        many += mac_text(i) + "\n";
    root().write("/mnt/s_brcmnand/mac_web_many", many);
    MXU_WEB_USER m = web_user("many", "", 0);
    ASSERT_EQ(mxu_get_web_mac_from_file(&m), 0);
    // Index 19 is the 20th line and the last one taken.
    EXPECT_STREQ(m.web_mac[19], mac_text(19).c_str());
}

TEST_F(MxuTables, AccessCodeVerdicts)
{
    // The text "00:00" does not count as an end in the past, as code1 is accepted with it, whereas
    // a date in 2001 marks the code as used up.
    const MXU_ACCESS_CODE_USER codes[] = {
        access_code("code1", 600, "00:00"),
        access_code("gone", 0, "2001-01-01 00:00"),   // date past at add
        access_code("free", 0, time_text(3600)),
    };
    ASSERT_EQ(mxu_ap_portal_add_access_code(3, codes), 0);

    // The order matters: client 1 takes code1 first, so client 2 is refused, and client 1 may
    // return because it already holds the place.
    struct Case {
        std::string code;
        int mac, want;
    } cases[] = {
        {"code1", 1, ACCESS_CODE_OK},
        {"code1", 2, ACCESS_CODE_NUM_LIMIT},   // one client at a time
        {"code1", 1, ACCESS_CODE_OK},          // the same client
        {"code", 1, ACCESS_CODE_ERROR},
        {"nocode", 1, ACCESS_CODE_ERROR},
        {"gone", 1, ACCESS_CODE_USE_TIMEOUT},
        {"free", 3, ACCESS_CODE_OK},
    };
    for (const auto &c : cases)
        EXPECT_EQ(code_login(c.code, c.mac), c.want) << c.code << " from " << c.mac;

    // The client leaves: the next one is accepted.
    EXPECT_EQ(code_client(C_ACCESS_CODE_AUTH_MODIFY_USER_STATE, "code1", 1), 0);
    // A second leave finds the client no longer listed and answers 255.
    EXPECT_EQ(code_client(C_ACCESS_CODE_AUTH_MODIFY_USER_STATE, "code1", 1), 255);
    EXPECT_EQ(code_login("code1", 2), ACCESS_CODE_OK);
    // A link-up of a listed client changes nothing; of another, records it.
    EXPECT_EQ(code_client(C_LINK_UP, "code1", 2), 0);
    EXPECT_EQ(code_client(C_LINK_UP, "code1", 4), 255);
    // The link-up above answered 255 yet recorded client 4; its leave now succeeds, which shows
    // that the entry exists.
    EXPECT_EQ(code_client(C_ACCESS_CODE_AUTH_MODIFY_USER_STATE, "code1", 4), 0);
    // No link-up for a used-up code.
    EXPECT_EQ(code_client(C_LINK_UP, "gone", 5), 255);
    // The refused link-up left no entry behind, so there is no client to remove.
    EXPECT_EQ(code_client(C_ACCESS_CODE_AUTH_MODIFY_USER_STATE, "gone", 5), 255);
}

// The hash decides in which chain a code is stored and looked up. If bytes behind the terminator
// took part, the same code could be filed in one chain and searched in another.
TEST_F(MxuTables, AccessCodeChainIgnoresBytesAfterTheCode)
{
    char a[16] = "abc";
    char b[16] = "abc";
    // "abc" ends at index 3, so index 5 lies behind the text.
    b[5] = 'x';   // after the terminator
    EXPECT_EQ(access_code_hash(a), access_code_hash(b));
    // From the empty text to a long run of z, the result must stay within 0 to 198, and so must
    // not turn negative.
    for (const char *c : {"", "a", "12345678", "zzzzzzzzzzzzzzz"}) {
        const int h = access_code_hash(c);
        EXPECT_GE(h, 0);
        EXPECT_LT(h, 199);
    }
    // A code field with garbage after its terminator still finds its code.
    const MXU_ACCESS_CODE_USER c = access_code("abc", 0, "00:00");
    ASSERT_EQ(mxu_ap_portal_add_access_code(1, &c), 0);
    AP_PT_MSG m = pt_msg(C_ACCESS_CODE_AUTH_CHECK, "", "abc", mac_text(1));
    // Dirties the field behind the terminator at index 3; the comparison has to end at the
    // terminator as the hash does.
    m.password[9] = 'q';
    EXPECT_EQ(mxu_ap_portal_check_access_code_user(&m), ACCESS_CODE_OK);
}

TEST_F(MxuTables, UnterminatedTextsFromAnApAreReadWithinTheirFields)
{
    MXU_WEB_USER u = web_user("abcdefghijklmnop", "0123456789abcdef", 150);   // 16 characters each
    ASSERT_EQ(add(u), 0);
    AP_PT_MSG m{};
    m.msg_type = C_WEB_AUTH_CHECK;
    // memcpy adds no zero, unlike strcpy, so the text takes up exactly 16 characters and the
    // library must stop at the end of the field.
    std::memcpy(m.username, "abcdefghijklmnop", 16);
    std::memcpy(m.password, "0123456789abcdef", 16);
    std::memset(m.client_mac, 'f', sizeof m.client_mac);   // no terminator anywhere
    std::memset(m.ssid, 's', sizeof m.ssid);
    EXPECT_EQ(mxu_ap_portal_check_web_user(&m), WEB_USER_OK);
    EXPECT_EQ(mxu_ap_portal_check_web_user(&m), WEB_USER_OK);   // the same client again
}

TEST_F(MxuTables, WhiteListVerdicts)
{
    // Static storage keeps this large list off the stack and zeroes it. The entries also survive
    // between the init calls below, so changing num alone changes what is loaded.
    static MXU_MAC_WHITE_LIST w{};
    w.num = 2;
    std::strcpy(w.mac[0], "aa:bb:cc:dd:ee:ff");
    std::strcpy(w.mac[1], "00:11:22:33:44:55");
    std::strcpy(w.mac[2], "66:77:88:99:aa:bb");   // beyond num
    // The library is given num = 2, so the third address is present in the struct but must not be
    // found.
    ASSERT_EQ(mxu_init_white_mac_list(&w), 0);
    struct Case {
        const char *mac;
        int want;
    } cases[] = {
        {"aa:bb:cc:dd:ee:ff", C_IS_MAC_WHITE},
        {"00:11:22:33:44:55", C_IS_MAC_WHITE},
        {"AA:BB:CC:DD:EE:FF", 0},   // text: case matters
        {"66:77:88:99:aa:bb", 0},
        {"aa:bb:cc:dd:ee:f", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mxu_check_white_mac(c.mac), c.want) << c.mac;

    w.num = 100000;   // cut to the list's 1000 entries
    std::strcpy(w.mac[999], "12:34:56:78:9a:bc");
    ASSERT_EQ(mxu_init_white_mac_list(&w), 0);
    EXPECT_EQ(mxu_check_white_mac("12:34:56:78:9a:bc"), C_IS_MAC_WHITE);
    w.num = -5;
    ASSERT_EQ(mxu_init_white_mac_list(&w), 0);
    // A negative count gives an empty list. The address is still in the struct, so its absence
    // shows that the call replaced the earlier list instead of adding to it.
    EXPECT_EQ(mxu_check_white_mac("aa:bb:cc:dd:ee:ff"), 0);
}

TEST_F(MxuTables, BlackListVerdicts)
{
    MXU_PHONE_BLACK_LIST b{};
    b.black_num = 2;
    b.phone_num[0] = 13800138000ull;
    b.phone_num[1] = 13900139000ull;
    b.phone_num[2] = 13700137000ull;   // beyond black_num
    ASSERT_EQ(mxu_ap_portal_init_black_list(&b), 0);
    AP_PT_MSG m{};
    m.msg_type = C_PH_BLACK_CHECK;
    // The entries after the third are zero, so a scan that ran past black_num would find the
    // number 0 and call it black; the last row guards against that.
    for (auto [num, want] : std::vector<std::pair<uint64_t, int>>{
             {13800138000ull, PHONE_NUM_IS_BLACK},
             {13900139000ull, PHONE_NUM_IS_BLACK},
             {13700137000ull, PHONE_NUM_IS_WHITE},
             {0, PHONE_NUM_IS_WHITE}}) {
        m.ph_num = num;
        EXPECT_EQ(mxu_check_black_list(&m), want) << num;
    }
    b.black_num = 500;   // cut to 150
    // Index 149 is the last of the 150 entries that remain after the cut, so the number 1 must
    // still be found.
    b.phone_num[149] = 1;
    ASSERT_EQ(mxu_ap_portal_init_black_list(&b), 0);
    m.ph_num = 1;
    EXPECT_EQ(mxu_check_black_list(&m), PHONE_NUM_IS_BLACK);
}

TEST_F(MxuTables, CloudFamilyKeepsItsOwnTables)
{
    MXU_WEB_USER u = web_user("anna", "pw", 150);
    ASSERT_EQ(mxu_cloud_ap_portal_add_web_user(1, &u), 0);
    const uint8_t ip[4] = {10, 0, 0, 2};
    AP_PT_MSG m = pt_msg(C_WEB_AUTH_CHECK, "anna", "pw", mac_text(1));
    EXPECT_EQ(mxu_cloud_ap_portal_check_web_user(&m, ip, 7000, 5, 3), WEB_USER_OK);
    // The same message, checked against the local table, finds no account: adding to the cloud
    // family leaves the local one empty.
    EXPECT_EQ(mxu_ap_portal_check_web_user(&m), WEB_USER_ERROR);   // not in the local table
    MXU_WEB_USER s = web_user("anna", "", 1);
    ASSERT_EQ(mxu_cloud_get_web_state(&s), 0);
    EXPECT_EQ(s.state, 1);

    const MXU_ACCESS_CODE_USER c = access_code("vc", 0, "00:00");
    ASSERT_EQ(mxu_cloud_ap_portal_add_access_code(1, &c), 0);
    AP_PT_MSG a = pt_msg(C_ACCESS_CODE_AUTH_CHECK, "", "vc", mac_text(1));
    EXPECT_EQ(mxu_cloud_ap_portal_check_access_code_user(&a, ip, 7000, 5, 3), ACCESS_CODE_OK);
    // Changes the last of the 17 characters of the MAC text, which makes it a different client.
    // The code is already held by the first one, so the answer is the limit and not an unknown
    // code.
    a.client_mac[16] = '9';
    EXPECT_EQ(mxu_cloud_ap_portal_check_access_code_user(&a, ip, 7000, 5, 3), ACCESS_CODE_NUM_LIMIT);
    // The local family does not know the code at all, hence ERROR instead of NUM_LIMIT.
    EXPECT_EQ(mxu_ap_portal_check_access_code_user(&a), ACCESS_CODE_ERROR);
}

} // namespace
