// apremoted while one slave uploads new sessions as fast as its link takes
// them, in figures, each beside a reference measured in the same run:
//   - the session rows the master keeps for that slave, as a ratio to the
//     rows it sent (PACKETS packets of 1,024 sessions);
//   - the database file's size, as a ratio to the plain bytes of the
//     sessions sent (68 each);
//   - the join time of other slaves meanwhile (the slowest and the median of
//     those that joined during the upload), as a ratio to a join with no
//     upload going on;
//   - the master's time per packet over the last quarter of the upload, as a
//     ratio to the first quarter (whether keeping the slave to its bound
//     costs more as its rows pile up).
// Usage: ac_bench_remote_upload [PACKETS] (default 400).
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ac_test_support.h"
#include "bench_figures.h"
#include "fake_slave.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using actest::FakeSlave;
using bench::count_rows;
using bench::file_bytes;
using bench::median;
using bench::ratio;
using Bytes = std::vector<uint8_t>;

constexpr int kPerPacket = 1024;
constexpr size_t kSession = 68;

// One session record, field by field: id, login, logout, client MAC, pad,
// seconds online, traffic.
void put_session(uint8_t *r, uint32_t id, const std::string &login)
{
    memset(r, 0, kSession);
    for (int i = 0; i < 4; i++)
        r[i] = uint8_t(id >> (8 * i));
    memcpy(r + 4, login.data(), std::min<size_t>(login.size(), 24));
    memcpy(r + 28, "NULL", 4);
    // A client MAC per session, spread like real clients' over the index.
    const uint32_t h = id * 2654435761u;
    r[52] = 0x02, r[53] = uint8_t(h >> 24), r[54] = uint8_t(h >> 16), r[55] = uint8_t(h >> 8), r[56] = uint8_t(h),
    r[57] = uint8_t(id);
    r[60] = 60;
    const float flow = 1.5f;
    memcpy(r + 64, &flow, 4);
}

bool synced(FakeSlave &s)
{
    return s.send_echo() && s.recv_kind(1, actest::kPatience).has_value();
}

// Seconds from connect to the join's answer; negative when none came
// within the limit. The slave stays connected (kept in `keep`): the master
// keeps a slave's node after its link closes, and a new link that came from
// the same source port would replace that node, its own link with it.
double join_seconds(uint16_t port, uint8_t mac4, uint8_t mac5, std::vector<std::unique_ptr<FakeSlave>> &keep)
{
    keep.push_back(std::make_unique<FakeSlave>());
    FakeSlave &s = *keep.back();
    s.mac[4] = mac4;
    s.mac[5] = mac5;
    const auto t0 = Clock::now();
    if (!s.connect("127.0.0.1", port) || !s.send_join())
        return -1;
    if (!s.recv_kind(0, 60s)) {
        fprintf(stderr, "join %02x:%02x: no answer after %.3f s\n", mac4, mac5,
                std::chrono::duration<double>(Clock::now() - t0).count());
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int packets = argc > 1 ? std::max(4, atoi(argv[1])) : 400;

    actest::ScratchRoot root;
    uint16_t port = 0;
    actest::Process d;
    if (!actest::start_apremoted_for_bench(root, d, port))
        return 1;
    const std::string db = root.path("/mnt/l_brcmnand/Hrv_database.db");

    // The reference: joins with nothing else going on.
    std::vector<std::unique_ptr<FakeSlave>> joined;
    std::vector<double> ref_joins;
    for (int i = 0; i < 5; i++)
        ref_joins.push_back(join_seconds(port, 0x01, static_cast<uint8_t>(i), joined));
    const double join_ref = median(ref_joins);

    FakeSlave up;
    up.mac[5] = 0xEE;
    if (!up.connect("127.0.0.1", port) || up.join() != 0) {
        fprintf(stderr, "the uploading slave could not join\n%s\n", d.output().c_str());
        return 1;
    }
    const long long size_before = file_bytes(db);

    // The uploader: packets of 1,024 new sessions, back to back; it waits
    // for the master (an echo answered) after each quarter, to time them.
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    std::vector<double> quarter_secs;
    const auto up0 = Clock::now();
    std::thread uploader([&] {
        const std::string login = actest::local_now("%Y-%m-%d %H:%M:%S");
        Bytes recs(kPerPacket * kSession);
        uint32_t id = 1;
        auto t = Clock::now();
        for (int p = 0; p < packets && !failed; p++) {
            for (int i = 0; i < kPerPacket; i++)
                put_session(&recs[i * kSession], id++, login);
            if (!up.send_records(0x0403, recs))
                failed = true;
            if ((p + 1) % (packets / 4) == 0 || p + 1 == packets) {
                if (!synced(up))
                    failed = true;
                const auto now = Clock::now();
                quarter_secs.push_back(std::chrono::duration<double>(now - t).count());
                t = now;
            }
        }
        done = true;
    });

    // Other slaves join meanwhile, one every 200 ms, as long as the master
    // has link slots for them (128, one of them the uploader's).
    std::vector<double> joins;
    int refused = 0;
    for (uint8_t k = 0; !done && joined.size() < 120; k++) {
        const double s = join_seconds(port, 0x02, k, joined);
        if (s < 0)
            refused++;
        else if (!done)
            joins.push_back(s);
        std::this_thread::sleep_for(200ms);
    }
    uploader.join();
    const double upload_secs = std::chrono::duration<double>(Clock::now() - up0).count();
    if (failed) {
        fprintf(stderr, "the uploading slave lost its link\n%s\n", d.output().c_str());
        return 1;
    }

    const long long sent = static_cast<long long>(packets) * kPerPacket;
    const long long kept = count_rows(db, "select count(*) from ac_client_time where acmac='00:11:22:33:44:ee'");
    const long long all = count_rows(db, "select count(*) from ac_client_time");
    const long long size = file_bytes(db);
    const double plain = static_cast<double>(sent) * kSession;

    printf("one slave uploaded %d packets of %d sessions (%lld rows, %.1f MB plain) in %.1f s\n", packets, kPerPacket,
           sent, plain / 1e6, upload_secs);
    printf("session rows the master keeps for it: %lld   (sent: %lld, ratio %.3f; all slaves' rows: %lld)\n", kept,
           sent, ratio(static_cast<double>(kept), static_cast<double>(sent)), all);
    printf("database file: %.1f MB   (plain bytes sent: %.1f MB, ratio %.2f; before the upload: %.2f MB)\n",
           static_cast<double>(size) / 1e6, plain / 1e6, ratio(static_cast<double>(size), plain),
           static_cast<double>(size_before) / 1e6);
    if (joins.empty())
        printf("joins during the upload: none completed (%d unanswered within 60 s)   (with no upload: %.4f s)\n",
               refused, join_ref);
    else
        printf("joins during the upload: %zu, slowest %.4f s, median %.4f s, %d unanswered within 60 s   (with no "
               "upload: %.4f s, ratios %.1f and %.1f)\n",
               joins.size(), *std::max_element(joins.begin(), joins.end()), median(joins), refused, join_ref,
               ratio(*std::max_element(joins.begin(), joins.end()), join_ref), ratio(median(joins), join_ref));
    if (quarter_secs.size() >= 4)
        printf("master's time per packet, last quarter: %.2f ms   (first quarter: %.2f ms, ratio %.2f)\n",
               quarter_secs.back() * 1000.0 / (packets / 4), quarter_secs.front() * 1000.0 / (packets / 4),
               ratio(quarter_secs.back(), quarter_secs.front()));
    d.stop();
    return 0;
}
