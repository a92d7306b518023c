// apremoted while one host joins under fresh MACs, in figures, each beside a
// reference measured in the same run:
//   - uploads: four honest slaves behind one address (127.0.0.2) each store
//     a month (240 packets of 1,024 sessions, 4 of 1,024 clients); then a
//     liar at another address (127.0.0.1) joins under MACS fresh MACs, each
//     uploading PACKETS packets of 1,024 new sessions and one of 1,024 new
//     clients. Printed: the liar's rows (as a ratio to what it sent), the
//     honest slaves' rows (as a ratio to what they sent), the database file
//     and apremoted's resident memory before and after the liar, and the
//     join time of slaves at a third address while the liar uploads (as a
//     ratio to a join before);
//   - joins: in a new apremoted, JOINS joins under fresh MACs from one
//     address, each link closed at once. Printed: the slaves known from that
//     address, apremoted's resident memory before and after (ratio), and the
//     join time of slaves at another address meanwhile.
// Usage: ac_bench_remote_addr [MACS [PACKETS [HONEST_PACKETS [JOINS]]]]
// (default 50, 24, 240, 2000).
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ac_test_support.h"
#include "fake_slave.h"
#include "bench_figures.h"
#include "proc_stats.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using actest::FakeSlave;
using bench::count_rows;
using bench::file_bytes;
using bench::median;
using bench::ratio;
using bench::slowest;
using Bytes = std::vector<uint8_t>;

constexpr int kPer = 1024;
constexpr size_t kSession = 68, kClient = 100;

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// n new sessions from id `first`, field by field: id, login, logout, client
// MAC (spread over the index like real clients'), pad, seconds, traffic.
Bytes sessions(uint32_t first, int n, uint8_t tag, const std::string &login)
{
    Bytes b(kSession * n, 0);
    for (int i = 0; i < n; i++) {
        uint8_t *r = &b[kSession * i];
        const uint32_t id = first + i, h = id * 2654435761u;
        put32(r, id);
        memcpy(r + 4, login.data(), std::min<size_t>(login.size(), 24));
        memcpy(r + 28, "NULL", 4);
        r[52] = 0x02, r[53] = tag, r[54] = uint8_t(h >> 24), r[55] = uint8_t(h >> 16), r[56] = uint8_t(h >> 8),
        r[57] = uint8_t(id);
        r[60] = 60;
    }
    return b;
}

// n new clients from id `first`, each a MAC of its own beginning 02:<tag>:
// status, address, MAC, terminal type, auth type, AP name, first login, id.
Bytes clients(uint32_t first, int n, uint8_t tag, const std::string &login)
{
    Bytes b(kClient * n, 0);
    for (int i = 0; i < n; i++) {
        uint8_t *r = &b[kClient * i];
        const uint32_t id = first + i;
        r[0] = 1;
        r[1] = 10, r[4] = uint8_t(id);
        const uint8_t mac[6] = {0x02, tag, uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
        memcpy(r + 5, mac, 6);
        r[11] = 6, r[12] = 1;
        memcpy(r + 29, "ap-1", 4);
        memcpy(r + 61, login.data(), std::min<size_t>(login.size(), 32));
        put32(r + 96, id);
    }
    return b;
}

bool synced(FakeSlave &s)
{
    return s.send_echo() && s.recv_kind(1, 60s).has_value();
}

void set_mac(FakeSlave &s, uint8_t a, uint8_t b, int i)
{
    const uint8_t mac[6] = {0x02, a, b, 0, uint8_t(i >> 8), uint8_t(i)};
    memcpy(s.mac, mac, 6);
}

// Seconds from connect (from `from`) to an admitting answer; -1 when none.
// The slave stays connected, in `keep`.
double join_seconds(uint16_t port, const char *from, int i, std::vector<std::unique_ptr<FakeSlave>> &keep)
{
    keep.push_back(std::make_unique<FakeSlave>());
    FakeSlave &s = *keep.back();
    set_mac(s, 0x0c, 0, i);
    const auto t0 = Clock::now();
    if (!s.connect("127.0.0.1", port, from) || s.join(60s) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double mb(long long bytes)
{
    return static_cast<double>(bytes) / 1e6;
}

int uploads(int macs, int packets, int honest_packets)
{
    actest::ScratchRoot root;
    uint16_t port = 0;
    actest::Process d;
    if (!actest::start_apremoted_for_bench(root, d, port))
        return 1;
    const std::string db = root.path("/mnt/l_brcmnand/Hrv_database.db");
    const std::string login = actest::local_now("%Y-%m-%d %H:%M:%S");
    std::vector<std::unique_ptr<FakeSlave>> others;
    std::vector<double> ref;
    for (int i = 0; i < 5; i++)
        ref.push_back(join_seconds(port, "127.0.0.3", i, others));

    // Four honest slaves behind one NAT address, a month each.
    constexpr int kHonest = 4, kHonestClientPackets = 4;
    std::vector<std::unique_ptr<FakeSlave>> honest;
    for (int h = 0; h < kHonest; h++) {
        honest.push_back(std::make_unique<FakeSlave>());
        set_mac(*honest.back(), 0x0b, 0, h);
        if (!honest.back()->connect("127.0.0.1", port, "127.0.0.2") || honest.back()->join(60s) != 0) {
            fprintf(stderr, "honest slave %d could not join\n%s\n", h, d.output().c_str());
            return 1;
        }
    }
    for (int p = 0; p < honest_packets; p++) {
        for (int h = 0; h < kHonest; h++) {
            FakeSlave &s = *honest[h];
            if (!s.send_records(0x0403, sessions(1 + p * kPer, kPer, uint8_t(h), login)) ||
                (p < kHonestClientPackets && !s.send_records(0x0103, clients(1 + p * kPer, kPer, uint8_t(h), login))) ||
                (p % 16 == 15 && !synced(s))) {
                fprintf(stderr, "honest slave %d lost its link\n", h);
                return 1;
            }
        }
    }
    for (auto &h : honest)
        synced(*h);
    const long long size_before = file_bytes(db);
    const long rss_before = bench::status_kb(d.pid(), "VmRSS");
    const double cpu_before = bench::cpu_seconds(d.pid());

    // The liar: fresh MACs from one address, each uploading.
    std::vector<std::unique_ptr<FakeSlave>> liar;
    for (int m = 0; m < macs; m++) {
        liar.push_back(std::make_unique<FakeSlave>());
        set_mac(*liar.back(), 0x0e, 0, m);
        if (!liar.back()->connect("127.0.0.1", port, "127.0.0.1") || liar.back()->join(60s) != 0) {
            fprintf(stderr, "liar %d could not join\n", m);
            return 1;
        }
    }
    // Meanwhile slaves at a third address join, one every 200 ms (at most
    // 60: the links are 128).
    std::vector<double> joins;
    int refused = 0;
    std::atomic<bool> done{false};
    std::thread joiner([&] {
        for (int k = 0; !done && k < 60; k++) {
            const double j = join_seconds(port, "127.0.0.3", 100 + k, others);
            if (j < 0)
                refused++;
            else
                joins.push_back(j);
            std::this_thread::sleep_for(200ms);
        }
    });
    const auto t0 = Clock::now();
    for (int p = 0; p < packets; p++) {
        for (int m = 0; m < macs; m++) {
            FakeSlave &s = *liar[m];
            const uint32_t first = 1 + uint32_t(p) * kPer;
            s.send_records(0x0403, sessions(first, kPer, 0xe0, login));
            if (p == 0)
                s.send_records(0x0103, clients(1 + uint32_t(m) * kPer, kPer, 0xe0, login));
        }
        for (auto &s : liar)
            synced(*s);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    done = true;
    joiner.join();
    const double cpu = bench::cpu_seconds(d.pid()) - cpu_before;
    const long rss_after = bench::status_kb(d.pid(), "VmRSS");
    const long long size_after = file_bytes(db);

    const long long sent = static_cast<long long>(macs) * packets * kPer;
    const long long liar_sessions = count_rows(db, "select count(*) from ac_client_time where acmac like '02:0e:%'");
    const long long liar_clients = count_rows(db, "select count(*) from ac_client where acmac like '02:0e:%'");
    long long honest_min_s = -1, honest_min_c = -1;
    for (int h = 0; h < kHonest; h++) {
        char mac[18];
        snprintf(mac, sizeof mac, "02:0b:00:00:00:%02x", h);
        const long long s = count_rows(db, std::string("select count(*) from ac_client_time where acmac='") + mac + "'");
        const long long c = count_rows(db, std::string("select count(*) from ac_client where acmac='") + mac + "'");
        honest_min_s = honest_min_s < 0 ? s : std::min(honest_min_s, s);
        honest_min_c = honest_min_c < 0 ? c : std::min(honest_min_c, c);
    }
    printf("uploads: %d fresh MACs from one address, %d packets of %d sessions each and %d clients each "
           "(%lld sessions, %d clients) in %.1f s, apremoted's CPU %.1f s\n",
           macs, packets, kPer, kPer, sent, macs * kPer, secs, cpu);
    printf("  liar's rows kept: %lld sessions (ratio to sent %.3f), %lld clients (ratio %.3f)\n", liar_sessions,
           ratio(double(liar_sessions), double(sent)), liar_clients, ratio(double(liar_clients), double(macs * kPer)));
    printf("  honest slaves behind one address, fewest rows of the four: %lld sessions, %lld clients "
           "(ratio to sent %.3f and %.3f)\n",
           honest_min_s, honest_min_c, ratio(double(honest_min_s), double(honest_packets) * kPer),
           ratio(double(honest_min_c), double(std::min(honest_packets, kHonestClientPackets)) * kPer));
    printf("  database file: %.1f MB after the liar, %.1f MB before (ratio %.2f)\n", mb(size_after),
           mb(size_before), ratio(double(size_after), double(size_before)));
    printf("  resident memory: %.1f MiB after the liar, %.1f MiB before (ratio %.2f)\n", rss_after / 1024.0,
           rss_before / 1024.0, ratio(double(rss_after), double(rss_before)));
    printf("  joins at a third address meanwhile: %zu, slowest %.4f s, median %.4f s, %d not admitted "
           "(before: %.4f s, ratios %.1f and %.1f)\n",
           joins.size(), slowest(joins), median(joins), refused, median(ref), ratio(slowest(joins), median(ref)),
           ratio(median(joins), median(ref)));
    d.stop();
    return 0;
}

int joins_closed(int n)
{
    actest::ScratchRoot root;
    uint16_t port = 0;
    actest::Process d;
    if (!actest::start_apremoted_for_bench(root, d, port))
        return 1;
    const std::string db = root.path("/mnt/l_brcmnand/Hrv_database.db");
    std::vector<std::unique_ptr<FakeSlave>> others;
    std::vector<double> ref;
    for (int i = 0; i < 5; i++)
        ref.push_back(join_seconds(port, "127.0.0.3", i, others));
    const long rss_before = bench::status_kb(d.pid(), "VmRSS");
    const long long db_before = file_bytes(db);

    // A slave at another address joins after every twentieth of them.
    const int every = std::max(1, n / 20);
    int admitted = 0;
    std::vector<double> joins;
    int refused = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; i++) {
        FakeSlave s;
        set_mac(s, 0x0f, uint8_t(i >> 16), i);
        if (s.connect("127.0.0.1", port) && s.join(60s) == 0)
            admitted++;
        if (i % every == every - 1) {
            const double j = join_seconds(port, "127.0.0.3", 100 + i / every, others);
            if (j < 0)
                refused++;
            else
                joins.push_back(j);
        }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    synced(*others.front());
    const long rss_after = bench::status_kb(d.pid(), "VmRSS");
    const long long known = count_rows(db, "select count(*) from ac_info where mac like '02:0f:%'");
    printf("joins: %d joins under fresh MACs from one address, each closed at once, in %.1f s: %d admitted, "
           "%lld known after (ratio to joins %.3f)\n",
           n, secs, admitted, known, ratio(double(known), double(n)));
    printf("  resident memory: %.1f MiB after, %.1f MiB before (grown %.1f MiB, ratio %.2f)\n", rss_after / 1024.0,
           rss_before / 1024.0, (rss_after - rss_before) / 1024.0, ratio(double(rss_after), double(rss_before)));
    const long long db_after = file_bytes(db);
    printf("  database file: %.3f MB after, %.3f MB before (ratio %.2f)\n", mb(db_after), mb(db_before),
           ratio(double(db_after), double(db_before)));
    printf("  joins at another address meanwhile: %zu, slowest %.4f s, median %.4f s, %d not admitted "
           "(before: %.4f s, ratios %.1f and %.1f)\n",
           joins.size(), slowest(joins), median(joins), refused, median(ref), ratio(slowest(joins), median(ref)),
           ratio(median(joins), median(ref)));
    d.stop();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int macs = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    const int packets = argc > 2 ? std::max(1, atoi(argv[2])) : 24;
    const int honest_packets = argc > 3 ? std::max(1, atoi(argv[3])) : 240;
    const int joins = argc > 4 ? std::max(1, atoi(argv[4])) : 2000;
    if (uploads(macs, packets, honest_packets) != 0)
        return 1;
    return joins_closed(joins);
}
