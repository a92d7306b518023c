// Policies through apmgrd's control socket: each kind added, modified by
// difference, read by name and listed with its number of users, compared
// byte for byte with records written out by hand; and a changed policy
// pushed to exactly the APs that use it (emulated APs).
#include "batch_rig.h"
#include <functional>

namespace batch_test {
namespace {

using apmgrd_test::ack;

// Reply header: ap_flag, action, type, ap_num, ip, port, reserve, length.
Bytes header(uint16_t type, uint32_t len)
{
    return cat({le16(0), le16(0), le16(type), le16(0), Bytes(8, 0), le32(len)});
}

// A record of `size` zero bytes with the given pieces at their offsets.
Bytes rec(size_t size, std::initializer_list<std::pair<size_t, Bytes>> parts)
{
    Bytes b(size, 0);
    for (const auto &[at, piece] : parts) {
        EXPECT_LE(at + piece.size(), size);
        std::copy(piece.begin(), piece.end(), b.begin() + static_cast<long>(at));
    }
    return b;
}

Bytes with_byte(Bytes b, size_t at, uint8_t v)
{
    b.at(at) = v;
    return b;
}

// A row's value; "<none>" when the row or column is missing.
std::string get(const Rows &r, const std::string &key)
{
    auto it = r.find(key);
    return it == r.end() ? "<none>" : it->second;
}

const std::string A = mac_text(mac_of(0));
const std::string B = mac_text(mac_of(1));
const std::string C = mac_text(mac_of(2));

// One kind as the web interface drives it.
struct Kind {
    const char *label;
    uint16_t set, get, by_name_type;
    const char *table;   // its table in the policy file
    std::string name;
    Bytes add, modify;   // the records sent
    Bytes read_added, read_modified;  // the by-name replies' records
    std::string row_modified;         // its row after the modify
    Bytes listed;                     // its list record after the modify, users counted
    std::string users;                // statement marking its users in the AP file
};

std::vector<Kind> kinds()
{
    std::vector<Kind> k;
    // Reboot: type, enable, LED, name, pad, schedule (on, type, time).
    const Bytes reboot = rec(40, {{1, {0, 1}}, {3, text("night", 32)}, {36, {1, 2}}, {38, le16(180)}});
    const Bytes reboot2 = rec(40, {{1, {0, 0}}, {3, text("night", 32)}, {36, {1, 2}}, {38, le16(240)}});
    k.push_back({"reboot", 27, 30, 30, "reboot_policy", "night", reboot, reboot2, with_byte(reboot, 1, 1),
                 with_byte(reboot2, 1, 1), "1|0|night|1|2|240", with_byte(reboot2, 1, 2),
                 "update ap_basic set reboot_name='night' where apmac in ('" + A + "','" + B + "');"});
    // Alarm: type, enable, name, pad, mail (on, account, password, interval),
    // PC (on, address), thresholds (switch, hosts, pad, stream).
    auto alarm = [](uint8_t b0, uint8_t b1, std::array<uint8_t, 4> pc, uint32_t stream) {
        return rec(120, {{0, {b0, b1}},
                         {2, text("ops", 32)},
                         {36, {1}},
                         {37, text("noc@example.net", 33)},
                         {70, text("pw'1", 33)},
                         {104, le16(30)},
                         {106, {1}},
                         {108, Bytes(pc.begin(), pc.end())},
                         {112, {1, 50}},
                         {116, le32(stream)}});
    };
    k.push_back({"alarm", 28, 31, 31, "alarm_policy", "ops", alarm(0, 0, {192, 168, 0, 254}, 1000),
                 alarm(0, 0, {10, 0, 0, 9}, 2000), alarm(0, 1, {192, 168, 0, 254}, 1000),
                 alarm(0, 1, {10, 0, 0, 9}, 2000), "1|ops|1|noc@example.net|pw'1|30|1|150994954|1|50|2000",
                 alarm(1, 1, {10, 0, 0, 9}, 2000),
                 "update ap_basic set alarm_name='ops' where apmac='" + A + "';"});
    // AP login: enable, user, password, name, web access.
    auto login = [](uint8_t en, const std::string &pw) {
        return rec(101, {{0, {en}}, {1, text("admin", 33)}, {34, text(pw, 33)}, {67, text("lg", 33)}, {100, {1}}});
    };
    k.push_back({"login", 29, 32, 32, "password_policy", "lg", login(0, "s3cret"), login(0, "n3w"), login(1, "s3cret"),
                 login(1, "n3w"), "1|lg|admin|n3w|1", login(3, "n3w"),
                 "update ap_basic set pass_name='lg';"});
    // Deployment: enable, name, three values.
    auto deploy = [](uint8_t en, uint8_t a, uint8_t b, uint8_t c) {
        return rec(36, {{0, {en}}, {1, text("dp", 32)}, {33, {a, b, c}}});
    };
    k.push_back({"deploy", 124, 126, 127, "wl_deploy_policy", "dp", deploy(0, 1, 2, 3), deploy(0, 1, 5, 3),
                 deploy(1, 1, 2, 3), deploy(1, 1, 5, 3), "1|dp|1|5|3", deploy(1, 1, 5, 3),
                 "update ap_basic set wl_deploy_name='dp' where apmac='" + B + "';"});
    // SSID form: enable, name, SSID, sec_mode, cipher, key, pad, key
    // interval, RADIUS server and port, client limit, isolation, hidden,
    // pad, VLAN.
    auto ssid_form = [](uint8_t en, uint8_t max_num) {
        return rec(152, {{0, {en}},
                         {1, text("corp", 33)},
                         {34, text("corp-net", 33)},
                         {67, {2, 4}},
                         {69, text("k'ey-1234", 65)},
                         {136, le32(3600)},
                         {140, {10, 0, 0, 1}},
                         {144, le16(1812)},
                         {146, {max_num, 1, 0}},
                         {150, le16(7)}});
    };
    // The SSID list record: users, name, SSID, sec_mode, cipher, key, limit,
    // pad, VLAN, isolation, hidden.
    const Bytes ssid_listed = rec(140, {{0, {2}},
                                        {1, text("corp", 33)},
                                        {34, text("corp-net", 33)},
                                        {67, {2, 4}},
                                        {69, text("k'ey-1234", 65)},
                                        {134, {25}},
                                        {136, le16(7)},
                                        {138, {1, 0}}});
    // wl_basic_set 0x0a: enabled, isolated; key interval; RADIUS 10.0.0.1
    // as the host-order integer of its bytes
    k.push_back({"ssid", 131, 132, 132, "wl_basic_policy", "corp", ssid_form(1, 20), ssid_form(1, 25), ssid_form(0, 20),
                 ssid_form(0, 25), "1|corp|0|10|25|7|corp-net|8|4|2|k'ey-1234|9|3600|16777226|1812", ssid_listed,
                 "update ap_ssid set wl_basic_name='corp' where apmac='" + C + "';"});
    // Radio form: wlEn, name, then pairs of country, mode, bandwidth,
    // channel, extension, power, WMM, isolation, APSD, 5 GHz priority, port
    // management, RSSI, station time-out.
    auto radio_form = [](uint8_t channel) {
        return rec(61, {{0, {1, 1}},
                        {2, text("fast", 33)},
                        {35, {0, 0, 9, 9, 1, 2, channel, 149, 0, 1, 15, 17, 1, 1, 0, 1, 0, 0, 0, 1, 0, 1, 80, 70, 7, 5}}});
    };
    // Radio list record: users, name, wlEn, mode, bandwidth, channel, power,
    // isolation, time-out, 5 GHz priority, port management, country.
    const Bytes radio_listed = rec(54, {{0, {2}},
                                        {1, text("fast", 33)},
                                        {34, {1, 1, 9, 9, 1, 2, 1, 149, 15, 17, 0, 1, 7, 5, 0, 1, 0, 1, 0, 0}}});
    // RF_basic_setting: 2.4 GHz on+WMM (0x06), 5 GHz band+on+WMM+isolation+
    // priority+port management (0xd7)
    k.push_back({"radio", 134, 135, 135, "wl_radio_policy", "fast", radio_form(6), radio_form(1), radio_form(6),
                 radio_form(1), "1|fast|6|0|0|9|1|15|1|215|1|0|9|2|17|149|80|70|7|5", radio_listed,
                 "update ap_ssid set wl_rf_name='fast' where apmac='" + A + "';"});
    // VLAN: enable, name, on, PVID, management VLAN, three LAN VLANs, trunk.
    auto qvlan = [](uint16_t pvid) {
        return rec(54, {{0, {1}},
                        {1, text("vl", 32)},
                        {33, {1}},
                        {34, le16(pvid)},
                        {36, le16(20)},
                        {38, le16(30)},
                        {40, le16(40)},
                        {42, le16(50)},
                        {44, text("1234567890", 10)}});
    };
    k.push_back({"vlan", 139, 140, 140, "qvlan_policy", "vl", qvlan(10), qvlan(11), with_byte(qvlan(10), 0, 0),
                 with_byte(qvlan(11), 0, 0), "0|vl|1|11|20|30|40|50|1234567890", with_byte(qvlan(11), 0, 1),
                 "update ap_basic set qvlan_name='vl' where apmac='" + C + "';"});
    return k;
}

class Policies : public Rig {
protected:
    // One request with `action` set.
    Bytes act(uint16_t type, uint16_t action, const Bytes &data)
    {
        Bytes r = apmgrd_test::request(type, 0, data);
        r[2] = static_cast<uint8_t>(action);
        return apmgrd_test::exchange(sock(), r);
    }
};

TEST_F(Policies, EachKindIsAddedModifiedReadAndListedWithItsUsers)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    SeedAp a, b, c;
    a.mac = mac_of(0);
    a.name = "alpha";
    b.mac = mac_of(1);
    b.name = "beta";
    b.ip = {10, 77, 0, 51};
    c.mac = mac_of(2);
    c.name = "gamma";
    c.ip = {10, 77, 0, 52};
    seed({a, b, c});
    const std::vector<Kind> ks = kinds();
    for (const Kind &k : ks)
        query(apmgrd_test::kApDb, k.users);
    ASSERT_NO_FATAL_FAILURE(start());

    for (const Kind &k : ks) {
        SCOPED_TRACE(k.label);
        const Bytes name = text(k.name, k.name.size());
        EXPECT_EQ(act(k.set, 0, k.add), ack(static_cast<uint16_t>(k.set + 1)));
        EXPECT_EQ(ask(static_cast<uint16_t>(0x100 | k.get), 0, name),
                  cat({header(k.by_name_type, static_cast<uint32_t>(k.read_added.size())), k.read_added}));
        EXPECT_EQ(act(k.set, 2, k.modify), ack(static_cast<uint16_t>(k.set + 1)));
        EXPECT_EQ(ask(static_cast<uint16_t>(0x100 | k.get), 0, name),
                  cat({header(k.by_name_type, static_cast<uint32_t>(k.read_modified.size())), k.read_modified}));
        EXPECT_EQ(query(apmgrd_test::kPolicyDb, std::string("select * from ") + k.table + ";"), k.row_modified + "\n");
        EXPECT_EQ(ask(k.get, 0, {}), cat({header(k.get, static_cast<uint32_t>(k.listed.size())), k.listed}));
    }

    // A name longer than 32 bytes is looked up by its first 32; a name
    // that is not stored reads as the zero record; sub-option 2 of the
    // alarm read gets no reply, of the reboot read the policy by name.
    EXPECT_EQ(ask(0x11f, 0, cat({text("ops", 32), {'x', 'y'}})), cat({header(31, 120), ks[1].read_modified}));
    EXPECT_EQ(ask(0x11f, 0, text("nosuch", 6)), cat({header(31, 120), Bytes(120, 0)}));
    EXPECT_EQ(ask(0x21f, 0, text("ops", 3)), Bytes{});
    EXPECT_EQ(ask(0x21e, 0, text("night", 5)), cat({header(30, 40), ks[0].read_modified}));

    // Deleting SSID, radio and VLAN policies pushes nothing and leaves the
    // APs naming them; the advanced deletion takes the other four kinds.
    Bytes del = cat({text("corp", 32), text("zz", 32)});
    Bytes r = apmgrd_test::request(131, 2, del);
    r[2] = 1;
    EXPECT_EQ(apmgrd_test::exchange(sock(), r), ack(132));
    EXPECT_EQ(ask(132, 0, {}), header(132, 0));
    EXPECT_EQ(ask(2, 3, cat({text("night", 32), text("ops", 32), text("lg", 32)})), ack(3));
    EXPECT_EQ(ask(2, 3, Bytes(95, 0)), ack(3));
    EXPECT_EQ(ask(30, 0, {}), header(30, 0));
    EXPECT_EQ(ask(31, 0, {}), header(31, 0));
    EXPECT_EQ(ask(32, 0, {}), header(32, 0));
    EXPECT_EQ(query(apmgrd_test::kApDb, "select count(*) from ap_ssid where wl_basic_name='corp';"), "2\n");
}

// The settings push of one policy as an emulated AP sees it: a tagged frame
// (several APs) or a datagram (one AP) of AP message `type` with `payload`.
struct Push {
    bool frame;
    Bytes type;  // the two bytes of msg_type
    Bytes payload;
};

class PolicyPush : public Policies {
protected:
    std::vector<apemu::ApSpec> specs_;

    void join(int n)
    {
        for (int i = 0; i < n; i++)
            specs_.push_back(apemu::ApSpec::make(static_cast<uint32_t>(i), "10.77.0." + std::to_string(77 + i)));
        auto &emu = emulate(specs_);
        emu.start_all();
        ASSERT_TRUE(emu.wait_for([&] { return emu.count_in(apemu::ApState::Running) == n; }, actest::kPatience));
        ASSERT_TRUE(wait_rows([&](const Rows &r) {
            for (auto &s : specs_)
                if (!r.count("basic/" + apemu::mac_text(s.mac) + "/apmac"))
                    return false;
            return true;
        }));
    }
    // True when every event reached AP `ap` (resends of a late answer may
    // repeat a push, never widen it).
    static bool only_to(const std::vector<apemu::Event> &events, int ap)
    {
        for (const auto &e : events)
            if (e.ap != ap)
                return false;
        return true;
    }
    Bytes mac(int i) const { return Bytes(specs_[i].mac.begin(), specs_[i].mac.end()); }
    std::string mtext(int i) const { return apemu::mac_text(specs_[i].mac); }

    // The events from `from` that carry the push (its payload, when given),
    // once the first has come. A resend of an earlier push, late under load,
    // carries that push's payload.
    std::vector<apemu::Event> pushes(size_t from, const Push &p)
    {
        auto match = [&](const apemu::Event &e) {
            const size_t head = p.frame ? 96 : 16;
            if (e.bytes.size() < head || (p.frame ? e.kind != apemu::Event::Frame || e.bytes[12] != 0x57
                                                  : e.kind != apemu::Event::Datagram))
                return false;
            const size_t type_at = p.frame ? 28 : 12;
            return Bytes(e.bytes.begin() + type_at, e.bytes.begin() + type_at + 2) == p.type &&
                   (p.payload.empty() || Bytes(e.bytes.begin() + head, e.bytes.end()) == p.payload);
        };
        emu_->wait_event(match, actest::kPatience, from);
        std::vector<apemu::Event> out;
        for (auto &e : emu_->events(from))
            if (match(e))
                out.push_back(e);
        return out;
    }

    // Checks made again at the end, over everything received by then: a
    // push that went wider than it should shows once later pushes, sent
    // after it by the same thread, have come.
    std::vector<std::function<void()>> recheck_;
};

TEST_F(PolicyPush, AChangeReachesExactlyTheApsThatUseIt)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(join(3));
    auto &emu = *emu_;

    // An alarm policy that no AP uses: stored, nothing pushed.
    auto alarm = [](uint32_t stream) {
        return rec(120, {{1, {1}},
                         {2, text("ops", 32)},
                         {36, {1}},
                         {37, text("noc@example.net", 33)},
                         {70, text("pw", 33)},
                         {104, le16(30)},
                         {106, {1}},
                         {108, {127, 0, 0, 1}},
                         {112, {1, 50}},
                         {116, le32(stream)}});
    };
    size_t from = emu.event_count();
    EXPECT_EQ(act(28, 0, alarm(1000)), ack(29));
    const Push alarm_push{true, {0x07, 0x80}, cat({{1, 50, 0, 0}, le32(2000)})};
    const size_t unused_from = from;

    // APs 0 and 1 take it (advanced settings: alarm only, the other names
    // "no policy"): one frame of the alarm section for both.
    const Bytes adv_names = cat({text(kNoPolicy, 32), text("ops", 32), text(kNoPolicy, 32), text(kNoPolicy, 32)});
    from = emu.event_count();
    EXPECT_EQ(ask(4, 2, cat({mac(0), mac(1), adv_names})), ack(5));
    auto got = pushes(from, Push{true, {0x07, 0x80}, cat({{1, 50, 0, 0}, le32(1000)})});
    ASSERT_FALSE(got.empty());
    // The policy that no AP used was pushed to none: every alarm frame since
    // it was stored selects the two APs that now take it.
    for (const auto &e : pushes(unused_from, Push{true, {0x07, 0x80}, {}})) {
        EXPECT_TRUE(apemu::tag_selected(e.bytes, emu.tag(0)) && apemu::tag_selected(e.bytes, emu.tag(1)));
        EXPECT_FALSE(apemu::tag_selected(e.bytes, emu.tag(2)));
    }
    // The mail and PC settings go into the AP rows with the name.
    ASSERT_TRUE(wait_rows([&](const Rows &r) {
        for (int i : {0, 1}) {
            const std::string p = "basic/" + mtext(i) + "/";
            if (get(r, p + "alarm_name") != "ops" || get(r, p + "mailName") != "noc@example.net" ||
                get(r, p + "pcIpAddr") != "16777343" || get(r, p + "stream_limit") != "1000")
                return false;
        }
        return get(r, "basic/" + mtext(2) + "/alarm_name").empty();
    })) << ::testing::PrintToString(rows());

    // AP 2 takes a VLAN policy: one datagram to it alone.
    const Bytes vlan = rec(54, {{0, {1}}, {1, text("vl", 32)}, {33, {1}}, {34, le16(10)}, {44, text("7", 10)}});
    EXPECT_EQ(act(139, 0, vlan), ack(140));
    from = emu.event_count();
    EXPECT_EQ(ask(141, 1, cat({mac(2), text("vl", 32)})), ack(142));
    // config_qvlan (on, pad, PVID 10, four zero VLANs, trunk "7") and 43
    // zero bytes
    const Bytes vlan_payload = cat({{1, 0}, le16(10), Bytes(8, 0), text("7", 10), Bytes(43, 0)});
    const Push vlan_push{false, {0x10, 0x10}, vlan_payload};
    got = pushes(from, vlan_push);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(only_to(got, 2));
    recheck_.push_back([this, from, vlan_push] { EXPECT_TRUE(only_to(pushes(from, vlan_push), 2)); });
    ASSERT_TRUE(wait_rows([&](const Rows &r) { return get(r, "basic/" + mtext(2) + "/qvlan_name") == "vl"; }));

    // The alarm policy changes: one frame selecting APs 0 and 1, not 2.
    from = emu.event_count();
    EXPECT_EQ(act(28, 2, alarm(2000)), ack(29));
    got = pushes(from, alarm_push);
    ASSERT_FALSE(got.empty());
    // A resend (an answer late under load) goes to the same APs or fewer.
    EXPECT_TRUE(apemu::tag_selected(got[0].bytes, emu.tag(0)));
    EXPECT_TRUE(apemu::tag_selected(got[0].bytes, emu.tag(1)));
    recheck_.push_back([this, from, alarm_push] {
        for (const auto &e : pushes(from, alarm_push))
            EXPECT_FALSE(apemu::tag_selected(e.bytes, emu_->tag(2)));
    });
    EXPECT_TRUE(wait_rows([&](const Rows &r) {
        return get(r, "basic/" + mtext(0) + "/stream_limit") == "2000" &&
               get(r, "basic/" + mtext(1) + "/stream_limit") == "2000" &&
               get(r, "basic/" + mtext(2) + "/stream_limit") != "2000";
    }));

    // The VLAN policy changes: a datagram to AP 2 only.
    from = emu.event_count();
    EXPECT_EQ(act(139, 2, with_byte(vlan, 34, 12)), ack(140));
    const Push vlan_push12{false, {0x10, 0x10}, with_byte(vlan_payload, 2, 12)};
    got = pushes(from, vlan_push12);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(only_to(got, 2));
    recheck_.push_back([this, from, vlan_push12] { EXPECT_TRUE(only_to(pushes(from, vlan_push12), 2)); });

    // AP 0 takes an SSID policy for its slot 0, AP 1 a radio policy; a
    // change of either goes to its AP alone, as a datagram.
    auto ssid_form = [](uint8_t max_num) {
        return rec(152, {{1, text("corp", 33)},
                         {34, text("corp-net", 33)},
                         {67, {2, 4}},
                         {69, text("k", 65)},
                         {136, le32(3600)},
                         {140, {10, 0, 0, 1}},
                         {144, le16(1812)},
                         {146, {max_num, 0, 1}},
                         {150, le16(7)}});
    };
    EXPECT_EQ(act(131, 0, ssid_form(20)), ack(132));
    std::vector<std::string> slot_names(12, kNoPolicy);
    slot_names[0] = "corp";
    from = emu.event_count();
    EXPECT_EQ(ask(133, 1, cat({mac(0), names(slot_names)})), ack(134));
    const Push settings{false, {0x07, 0x02}, {}};
    ASSERT_FALSE(pushes(from, settings).empty());
    ASSERT_TRUE(wait_rows([&](const Rows &r) { return get(r, "ssid/" + mtext(0) + "/0/wl_basic_name") == "corp"; }));
    // SSID count, radio count, then the entry of slot 0: id, settings
    // (enabled, hidden), limit, pad, VLAN, SSID, its length, pad, cipher,
    // pad, sec_mode, key, its length, key interval, RADIUS server, port.
    auto entry = [](uint8_t limit) {
        return cat({{1, 0, 0, 0x06, limit, 0}, le16(7), text("corp-net", 32), {8, 0, 4, 0, 2}, text("k", 64), {1},
                    le32(3600), {10, 0, 0, 1}, le16(1812)});
    };
    ASSERT_EQ(entry(25).size(), 2u + 118u);
    from = emu.event_count();
    EXPECT_EQ(act(131, 2, ssid_form(25)), ack(132));
    const Push ssid_push{false, settings.type, entry(25)};
    got = pushes(from, ssid_push);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(only_to(got, 0));
    recheck_.push_back([this, from, ssid_push] { EXPECT_TRUE(only_to(pushes(from, ssid_push), 0)); });

    // Radio form: wlEn, name, then pairs of country, mode, bandwidth,
    // channel, extension, power, WMM, isolation, APSD, 5 GHz priority, port
    // management, RSSI, station time-out.
    auto radio_form = [](uint8_t channel) {
        return rec(61, {{0, {1, 1}},
                        {2, text("fast", 33)},
                        {35, {0, 0, 9, 9, 1, 2, channel, 149, 0, 1, 15, 17, 1, 1, 0, 1, 0, 0, 0, 1, 0, 1, 80, 70, 7, 5}}});
    };
    EXPECT_EQ(act(134, 0, radio_form(6)), ack(135));
    from = emu.event_count();
    EXPECT_EQ(ask(136, 1, cat({mac(1), names({"fast", kNoPolicy})})), ack(137));
    ASSERT_FALSE(pushes(from, settings).empty());
    ASSERT_TRUE(wait_rows([&](const Rows &r) { return get(r, "ssid/" + mtext(1) + "/0/wl_rf_name") == "fast"; }));
    from = emu.event_count();
    EXPECT_EQ(act(134, 2, radio_form(1)), ack(135));
    // No SSID, two radios: setting, extension, country, mode, bandwidth,
    // power, channel, RSSI, interface mode 2, station time-out.
    const Push radio_push{false, settings.type,
                          Bytes{0, 2, 0x06, 0, 0, 9, 1, 15, 1, 80, 2, 7, 0xd7, 1, 0, 9, 2, 17, 149, 70, 2, 5}};
    got = pushes(from, radio_push);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(only_to(got, 1));
    recheck_.push_back([this, from, radio_push] { EXPECT_TRUE(only_to(pushes(from, radio_push), 1)); });

    // The advanced view lists the two policies' names and the three APs.
    const Bytes view = ask(22, 0, {});
    ASSERT_GE(view.size(), 20u + 20u);
    EXPECT_EQ(Bytes(view.begin() + 16, view.begin() + 40),
              cat({le32(20 + 64 + 3 * 707), le32(1), le32(0), le32(0), le32(0), le32(1)}));
    EXPECT_EQ(Bytes(view.begin() + 40, view.begin() + 104), cat({text("ops", 32), text("vl", 32)}));
    EXPECT_EQ(view.size(), 20u + 20u + 64u + 3 * 707u);

    // The debug dump of kind 3 lists the APs using the AP login policy "pswd".
    const Bytes login = rec(101, {{1, text("u", 33)}, {34, text("p", 33)}, {67, text("pswd", 33)}});
    EXPECT_EQ(act(29, 0, login), ack(30));
    const Bytes login_names = cat({text(kNoPolicy, 32), text(kNoPolicy, 32), text("pswd", 32), text(kNoPolicy, 32)});
    EXPECT_EQ(ask(4, 1, cat({mac(1), login_names})), ack(5));
    ASSERT_TRUE(wait_rows([&](const Rows &r) { return get(r, "basic/" + mtext(1) + "/pass_name") == "pswd"; }));
    EXPECT_EQ(ask(0x395, 0, {}), ack(150));
    EXPECT_TRUE(d_->wait_output("num:1"));
    EXPECT_TRUE(d_->wait_output(mtext(1)));

    for (const auto &check : recheck_)
        check();
}

} // namespace
} // namespace batch_test
