/*
 * Keeps a fixed, mutex-guarded hash table of requests sent to APs and matches incoming answers
 * against it by MAC, kind, sequence number and source. A sender records its request first; the
 * answer check then finds the entry, compares address and port, and normally frees it. An accepted
 * upgrade answer is replaced by an entry for the upgrade results, which stays in place. The
 * helpers in the unnamed namespace expect the caller to hold the mutex, so a lookup and the change
 * that follows it are one step.
 */
#include "cloud_await.h"

#include <string.h>

#include "ac_thread_safety.h"
#include "ap_udp_proto.h"

namespace {

constexpr unsigned kBuckets = 1024;
constexpr unsigned kWays = 8;

// An all-zero entry is a free one, so static initialisation and memset both yield valid empty
// slots.
struct awaited {
    uint8_t mac[6];
    uint8_t kind;   /* AP message type; 0: free */
    uint16_t seq;   /* 0 for the upgrade's entries, which go by MAC alone */
    uint8_t ip[4];
    uint16_t port;
    uint32_t stamp; /* order of noting, to overwrite the oldest */
};

ac_mutex g_cloud_await_mutex;
awaited g_table[kBuckets][kWays] GUARDED_BY(g_cloud_await_mutex);
uint32_t g_stamp GUARDED_BY(g_cloud_await_mutex) = 0;

bool by_seq(uint8_t kind)
{
    return kind != VARNO_APUpgradeResp && kind != VARNO_APUpgradeResultAck;
}

// FNV-1a over the MAC alone, so all entries of one AP share a bucket and a lookup scans just 8
// slots.
awaited *bucket(const uint8_t *mac) REQUIRES(g_cloud_await_mutex)
{
    uint32_t h = 2166136261u;
    for (int i = 0; i < 6; i++)
        h = (h ^ mac[i]) * 16777619u;
    return g_table[h % kBuckets];
}

awaited *find(const uint8_t *mac, uint8_t kind, uint16_t seq) REQUIRES(g_cloud_await_mutex)
{
    awaited *b = bucket(mac);
    for (unsigned i = 0; i < kWays; i++)
        if (b[i].kind == kind && b[i].seq == seq && memcmp(b[i].mac, mac, 6) == 0)
            return &b[i];
    return nullptr;
}

void note(const uint8_t *mac, uint8_t kind, uint16_t seq, const uint8_t *ip, uint16_t port)
    REQUIRES(g_cloud_await_mutex)
{
    // Noting the same key again refreshes its entry, so a resent request moves the expected source
    // instead of taking a second slot.
    awaited *e = find(mac, kind, seq);
    if (!e) {
        awaited *b = bucket(mac);
        e = &b[0];
        for (unsigned i = 0; i < kWays; i++) {
            if (b[i].kind == 0) {
                e = &b[i];
                break;
            }
            // Unsigned subtraction gives the order: stamp 5 against 9 yields 4294967292, above the
            // half range, so 5 is older. Likewise 4294967290 is older than 2, after a wrap.
            if (b[i].stamp - e->stamp > UINT32_MAX / 2) /* older, across wrap-around */
                e = &b[i];
        }
    }
    memcpy(e->mac, mac, 6);
    e->kind = kind;
    e->seq = seq;
    memcpy(e->ip, ip, 4);
    e->port = port;
    e->stamp = ++g_stamp;
}

} // namespace

bool cloud_await_kind(uint8_t type)
{
    switch (type) {
    case VARNO_APRestartResp:
    case VARNO_APRestoreResp:
    case VARNO_APConfigSettingResp:
    case VARNO_APSimpleConfigSetResp:
    case VARNO_APUpgradeResp:
    case VARNO_APUpgradeResultAck:
        return true;
    default:
        return false;
    }
}

void cloud_await_sent(const uint8_t *mac, uint16_t type, uint16_t seq, const uint8_t *ip, uint16_t port)
{
    const uint8_t kind = type & 0xff;
    // Upgrade results are not noted here; their entry comes from the accepted upgrade answer,
    // whose source they must share.
    if (!mac || !ip || kind == VARNO_APUpgradeResultAck || !cloud_await_kind(kind))
        return;
    ac_lock_guard hold(g_cloud_await_mutex);
    note(mac, kind, by_seq(kind) ? seq : 0, ip, port);
}

bool cloud_await_answer(const CLOUD_AP_UDP_PKT *pkt, const uint8_t *ip, uint16_t port)
{
    if (!pkt || !ip)
        return false;
    const uint8_t kind = pkt->msg_type & 0xff;
    if (!cloud_await_kind(kind))
        return true;
    ac_lock_guard hold(g_cloud_await_mutex);
    awaited *e = find(pkt->ap_mac, kind, by_seq(kind) ? pkt->seq_num : 0);
    // A mismatch leaves the entry in place, so the answer from the right source can still count.
    if (!e || memcmp(e->ip, ip, 4) != 0 || e->port != port)
        return false;
    if (kind == VARNO_APUpgradeResultAck)
        return true; /* every stage of the upgrade reports from there */
    // Freeing comes before the next note, which can then use this slot even in a full bucket and
    // evicts no other request.
    memset(e, 0, sizeof *e);
    if (kind == VARNO_APUpgradeResp)
        note(pkt->ap_mac, VARNO_APUpgradeResultAck, 0, ip, port);
    return true;
}

void cloud_await_clear(void)
{
    ac_lock_guard hold(g_cloud_await_mutex);
    memset(g_table, 0, sizeof g_table);
    g_stamp = 0;
}
