/*
 * Expiry sweeps of the local family: the clients of expired web-user accounts
 * and of expired or used-up access codes are taken off the tables and
 * announced to every AP on the LAN in layer-2 broadcast frames.
 */
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <sys/socket.h>

#include "ac_env.h"
#include "ap_eth_proto.h"
#include "mxu_ap_portal.h"
#include "mxu_export.h"
#include "mxu_interpose.h"
#include "portal_sweep.h"
#include "portal_tables.h"

namespace mxu_portal {

constexpr int kNoticeMacs = MXU_USER_MAC_BYTES / 6;   // 170

bool sweep_gate(int64_t *last_run, time_t now)
{
    const int64_t diff = static_cast<int64_t>(now) - *last_run;
    if (diff <= kSweepGap && diff >= -kSweepGap)
        return false;
    *last_run = now;
    return true;
}

void clear_work_area(MXU_USER_WEB_TIMEOUT *blk)
{
    blk->num = 0;
    std::memset(blk->user_mac, 0, sizeof blk->user_mac);
}

namespace {

int64_t g_web_user_last_run;
int64_t g_access_code_last_run;

// Appends one client's MAC; a full block goes out at once.
void announce_client(MXU_USER_WEB_TIMEOUT *blk, const user_mac_node &c)
{
    uint8_t mac[6];
    if (!mac_text_to_bytes(c.mac, mac))
        return;
    std::memcpy(blk->user_mac + 6 * blk->num, mac, 6);
    if (++blk->num == kNoticeMacs) {
        mxu_portal_broadcast_pkt_to_ap(blk);
        clear_work_area(blk);
    }
}

// A local sweep of either table: its clients announced to every AP, the
// frames sent under the table's lock.
template <class Table>
void local_sweep(Table &t, int64_t *last_run, MXU_USER_WEB_TIMEOUT *blk)
{
    std::lock_guard<std::mutex> hold(*t.lock);
    const time_t now = ac_time();
    clear_work_area(blk);
    if (!sweep_gate(last_run, now))
        return;
    sweep_entries(t, now, [blk](const user_mac_node &c) { announce_client(blk, c); });
    if (blk->num > 0 && blk->num < kNoticeMacs)
        mxu_portal_broadcast_pkt_to_ap(blk);
}

ssize_t send_brc_pkt_layer2(int sock, const void *frame, size_t len)
{
    ssize_t n;
    do
        n = ::send(sock, frame, len, 0);
    while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

} // namespace mxu_portal

using namespace mxu_portal;

extern "C" {

MXU_API int mxu_portal_broadcast_pkt_to_ap(MXU_USER_WEB_TIMEOUT *blk)
{
    if (!blk)
        return MXU_PORTAL_FAIL;
    int n = blk->num;
    if (n < 0)
        n = 0;
    if (n > kNoticeMacs)
        n = kNoticeMacs;
    std::unique_ptr<ap_brc_eth_pkt> f(new (std::nothrow) ap_brc_eth_pkt{});
    if (!f)
        return MXU_PORTAL_FAIL;
    std::memset(f->dmac, 0xFF, sizeof f->dmac);
    std::memcpy(f->smac, blk->ac_mac, sizeof f->smac);
    f->eth_pkt_type = AP_ETH_TYPE_BRC;
    f->seq_num = static_cast<uint8_t>(get_seq_num());
    f->reserve = AP_BRC_TO_ALL;
    std::memcpy(f->sip, blk->ac_ip, sizeof f->sip);
    f->ap_type = 0;
    f->vendor = blk->ac_vendor;
    f->msg_type = static_cast<uint16_t>(blk->msg_type);
    f->msg_length = static_cast<uint16_t>(4 + 6 * n);
    const uint32_t count = static_cast<uint32_t>(n);
    std::memcpy(f->msg_data, &count, 4);
    std::memcpy(f->msg_data + 4, blk->user_mac, 6 * static_cast<size_t>(n));
    const size_t len = AP_BRC_HDR_LEN + f->msg_length;
    const ssize_t sent = send_brc_pkt_layer2(blk->sock, f.get(), len);
    if (sent < 0)
        AC_ERR("portal notice: %s\n", std::strerror(errno));
    return sent == static_cast<ssize_t>(len) ? MXU_PORTAL_OK : MXU_PORTAL_FAIL;
}

MXU_API void mxu_web_user_timeout(MXU_USER_WEB_TIMEOUT *blk)
{
    if (blk)
        local_sweep(local_web_users(), &g_web_user_last_run, blk);
}

MXU_API void mxu_access_code_user_timeout(MXU_USER_WEB_TIMEOUT *blk)
{
    if (blk)
        local_sweep(local_access_codes(), &g_access_code_last_run, blk);
}

} // extern "C"
