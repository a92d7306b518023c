/*
 * Builds the byte strings that tests compare with the daemon's replies, and drives the daemon's
 * SQLite files and the emulated APs around it. prepare() has to come first, because the seed
 * functions insert into tables that the daemon's first run creates. Seeding then happens while the
 * daemon is stopped, and the next start() loads the rows. Reads and writes of the databases go
 * through query(), which runs the sqlite3 tool as a separate process; rows() turns its output into
 * a flat map that wait_rows() polls.
 */
#include "batch_rig.h"

#include <cstring>
#include <sstream>

namespace batch_test {

namespace {

// A 4-byte address as the database keeps it: the bytes read as one
// little-endian integer, signed.
int32_t addr_int(const std::array<uint8_t, 4> &a)
{
    uint32_t v = a[0] | a[1] << 8 | a[2] << 16 | static_cast<uint32_t>(a[3]) << 24;
    return static_cast<int32_t>(v);
}

// An SQL string literal: an inner quote is doubled, so it's becomes 'it''s'.
std::string q(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// Parses the sqlite3 tool's "-line" output into rows of column -> value.
std::vector<std::map<std::string, std::string>> parse_lines(const std::string &out)
{
    std::vector<std::map<std::string, std::string>> rows;
    std::map<std::string, std::string> row;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (l.empty()) {
            // A blank line ends a row. The last row has none after it, so it is added once the
            // loop is done.
            if (!row.empty())
                rows.push_back(row);
            row.clear();
            continue;
        }
        // Splitting at the first " = " keeps a value that contains the same text whole.
        auto eq = l.find(" = ");
        if (eq == std::string::npos)
            continue;
        std::string k = l.substr(0, eq);
        // The tool pads column names on the left to align them.
        k.erase(0, k.find_first_not_of(' '));
        row[k] = l.substr(eq + 3);
    }
    if (!row.empty())
        rows.push_back(row);
    return rows;
}

} // namespace

// i + 1 fills the last two bytes, high byte first: 0 ends in 00:01, 255 in 01:00.
Bytes mac_of(int i)
{
    return {0x00, 0x1a, 0x2b, 0x3c, static_cast<uint8_t>((i + 1) >> 8), static_cast<uint8_t>(i + 1)};
}

std::string mac_text(const Bytes &m)
{
    // Seventeen characters and the terminating zero.
    char b[18];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

// Text that fills or exceeds the width gets no terminating zero.
Bytes text(const std::string &s, size_t width)
{
    Bytes b(width, 0);
    std::memcpy(b.data(), s.data(), std::min(width, s.size()));
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes le16(uint16_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes names(const std::vector<std::string> &n)
{
    Bytes out;
    for (const auto &s : n) {
        Bytes f = text(s, 32);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Two passes: the first finds new and altered keys, the second those that exist only in before.
Rows changed(const Rows &before, const Rows &after)
{
    Rows d;
    for (const auto &[k, v] : after) {
        auto it = before.find(k);
        if (it == before.end() || it->second != v)
            d[k] = v;
    }
    for (const auto &[k, v] : before)
        if (!after.count(k))
            d[k] = "<gone>";
    return d;
}

void Rig::TearDown()
{
    emu_.reset();
    // d_ is still null if the test failed before a daemon was created.
    if (HasFailure() && d_) {
        // One read: the daemon may still be writing, so two reads differ.
        const std::string out = d_->output();
        std::fprintf(stderr, "---- apmgrd output (tail) ----\n%s\n",
                     out.substr(out.size() > 6000 ? out.size() - 6000 : 0).c_str());
    }
}

void Rig::prepare(bool wal)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(stop(), 0);
    if (wal) {
        ASSERT_EQ(query(apmgrd_test::kApDb, "pragma journal_mode=wal;"), "wal\n");
    }
}

std::string Rig::query(const std::string &db, const std::string &sql, bool line)
{
    actest::Process::Options o;
    o.root = root_->dir();
    o.args = {"-cmd", ".timeout 60000", root_->path(db), sql};
    if (line)
        o.args.insert(o.args.begin(), "-line");
    std::string out;
    int st = actest::run_program("/usr/bin/sqlite3", o, &out, 60s);
    // A failed run marks the test as failed but still returns the output, since a function with a
    // return value cannot use ASSERT.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << sql.substr(0, 200) << "\n" << out;
    return out;
}

void Rig::seed(const std::vector<SeedAp> &aps)
{
    const std::array<uint8_t, 4> mask{255, 255, 255, 0}, gw{10, 77, 0, 1};
    std::string sql = "begin;";
    for (const SeedAp &a : aps) {
        const std::string m = mac_text(a.mac);
        char b[1024];
        // The insert names no columns, so the values must match the table's column order and
        // count. snprintf cuts at the buffer's size, so names have to stay short.
        std::snprintf(b, sizeof b,
                      "insert into ap_basic values(%s,1,0,%d,%d,%d,%d,%d,%s,%zu,'V2.0',4,0,0,0,0,0,0,0,'','',"
                      "0,0,0,'','',%d,0,%s,'','','',%d,%s);",
                      q(m).c_str(), addr_int(a.ip), addr_int(mask), addr_int(gw), addr_int(gw), addr_int(gw),
                      q(a.name).c_str(), a.name.size(), a.aptype, q(a.version).c_str(), 0x0a000000 + a.aptype,
                      q(a.model).c_str());
        sql += b;
        for (int id : a.ssids) {
            // IDs from 8 up select the 5 GHz values: for "alpha", 8 gives "alpha-8", flags 2|1 =
            // 3, channel 36 and bandwidth 2, while 0 gives flags 2, channel 6 and bandwidth 1.
            const int band = id >= 8 ? 1 : 0;
            const std::string ssid = a.name + "-" + std::to_string(id);
            std::snprintf(b, sizeof b,
                          "insert into ap_ssid values(%s,%d,%d,32,1,%s,%zu,0,0,'',0,0,%d,%d,0,1,9,%d,20,%d,2,90,2,5,"
                          "0,0,0,0,'','','');",
                          q(m).c_str(), id, 2 | band, q(ssid).c_str(), ssid.size(), band, band ? a.rf1 : a.rf0,
                          kBandwidth[band], kChannel[band]);
            sql += b;
        }
    }
    sql += "commit;";
    // Too long for one argument: the tool reads it from a file.
    root_->write("/tmp/seed.sql", sql);
    query(apmgrd_test::kApDb, ".read " + root_->path("/tmp/seed.sql"));
}

// The stored length counts bytes, not characters, which matters for UTF-8 text.
void Rig::seed_ssid_policy(const std::string &name, const std::string &ssid, int clients, int vlan)
{
    query(apmgrd_test::kPolicyDb, "insert into wl_basic_policy values(1," + q(name) + ",0,2," +
                                      std::to_string(clients) + "," + std::to_string(vlan) + "," + q(ssid) + "," +
                                      std::to_string(ssid.size()) + ",0,0,'',0,0,0,0);");
}

void Rig::seed_rf_policy(const std::string &name, std::array<std::array<int, 3>, 2> rf)
{
    // enable, name, 7 columns of 2.4 GHz, 7 of 5 GHz, rssi x2, sta_timeout x2.
    std::string v = "1," + q(name);
    // Power is written before channel, the reverse of the argument order: {6, 11, 20} for 2.4 GHz
    // becomes 6,0,1,9,1,20,11.
    for (int r = 0; r < 2; r++)
        v += "," + std::to_string(rf[r][0]) + ",0,1,9," + std::to_string(kBandwidth[r]) + "," +
             std::to_string(rf[r][2]) + "," + std::to_string(rf[r][1]);
    v += ",80,80,7,7";
    query(apmgrd_test::kPolicyDb, "insert into wl_radio_policy values(" + v + ");");
}

// The tables are read by two separate queries, so a write by the daemon in between can show in one
// and not the other.
Rows Rig::rows()
{
    Rows r;
    for (auto &row : parse_lines(query(apmgrd_test::kApDb, "select * from ap_basic;", true)))
        for (auto &[k, v] : row)
            r["basic/" + row["apmac"] + "/" + k] = v;
    for (auto &row : parse_lines(query(apmgrd_test::kApDb, "select * from ap_ssid;", true)))
        for (auto &[k, v] : row)
            r["ssid/" + row["apmac"] + "/" + row["ssid_id"] + "/" + k] = v;
    return r;
}

// Each poll reads both tables afresh. The condition should test with count() first, as a key may
// not be there yet.
bool Rig::wait_rows(const std::function<bool(const Rows &)> &cond, std::chrono::milliseconds t)
{
    return actest::wait_until([&] { return cond(rows()); }, t);
}

// A second call destroys the previous emulator, so references to it become invalid. Set-up errors
// are thrown because the function must return a reference.
apemu::Emulator &Rig::emulate(std::vector<apemu::ApSpec> aps)
{
    std::vector<std::string> ips;
    for (const auto &a : aps)
        ips.push_back(a.ip);
    std::string err = apemu::Emulator::add_addresses(net_->ap_ns(), actest::NetPair::ap_if, ips, 24);
    // The emulated APs share one interface, so all their addresses are bound to its single MAC.
    if (err.empty())
        err = apemu::Emulator::bind_neighbours(net_->ac_ns(), actest::NetPair::ac_if, ips,
                                               apemu::Emulator::interface_mac(net_->ap_ns(), actest::NetPair::ap_if));
    if (!err.empty())
        throw std::runtime_error(err);
    apemu::Emulator::Options o;
    o.netns = net_->ap_ns();
    o.ifname = actest::NetPair::ap_if;
    o.ac_ip = net_->ac_addr();
    o.discovery_retry = 400ms;
    o.report_retry = 250ms;
    o.report_tries = 3;
    o.echo_interval = 300ms;
    emu_ = std::make_unique<apemu::Emulator>(std::move(aps), o);
    return *emu_;
}

} // namespace batch_test
