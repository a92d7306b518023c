/*
 * Sends of the management channel: every datagram the controller sends over
 * UDP leaves the one management socket, from port 5247. Any thread may send;
 * each send is a single sendto and needs no lock.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "ac_ratelimit.h"
#include "acwtp.h"
#include "thread_manage_handle.h"

// Sends ready-built packets to an AP's IPv4 address, to a portal node's stored address or to a
// given socket address. The packet's own msg_length sets how many bytes leave, so it must be
// filled in first. Until gacwtp is set, sendto on -1 fails.
std::atomic<int> gacwtp{-1};

namespace {

size_t pkt_size(const ap_udp_pkt *pkt)
{
    // msg_length is used in host byte order and excludes the header.
    return AP_UDP_HDR_LEN + static_cast<size_t>(pkt->msg_length);
}

int send_to(const ap_udp_pkt *pkt, const struct sockaddr_in *to)
{
    return acwtp_sendto(gacwtp.load(), pkt, pkt_size(pkt), to);
}

} // namespace

int send_layer3_udp_data(const uint8_t *ip, const ap_udp_pkt *pkt)
{
    if (!pkt || !ip) {
        AC_ERR("error.\n");
        return AC_RET_NULL_POINTER;
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(AP_UDP_PORT);
    // The four bytes are already in network order, so unlike the port they need no conversion.
    memcpy(&to.sin_addr.s_addr, ip, 4);
    return send_to(pkt, &to);
}

int send_layer3_udp_portal_data(const ap_udp_pkt *pkt, const udp_skb_info *udp_node)
{
    if (!pkt || !udp_node) {
        AC_ERR("error.\n");
        return AC_RET_NULL_POINTER;
    }
    return send_to(pkt, &udp_node->portal_addr);
}

int send_manage_pkt(const ap_udp_pkt *send_msg, const struct sockaddr_in *sendaddr)
{
    if (!send_msg || !sendaddr) {
        AC_ERR("msg or send addr is NULL.\n");
        return -1;
    }
    size_t len = pkt_size(send_msg);
    ssize_t n = sendto(gacwtp.load(), send_msg, len, 0, reinterpret_cast<const struct sockaddr *>(sendaddr),
                       sizeof(*sendaddr));
    // A short count is a failure too, so success returns the full size, header included.
    if (n < 0 || static_cast<size_t>(n) != len) {
        AC_ERR("Send msg is failed.\n");
        return -1;
    }
    return static_cast<int>(n);
}

void send_link_down_to_ap(const uint8_t *ip, const ap_udp_pkt *req)
{
    if (!ip || !req)
        return;
    ap_udp_pkt notice;
    // Reads a whole ap_udp_pkt from req, whatever its msg_length; the header fields not
    // overwritten below carry over.
    memcpy(&notice, req, sizeof(notice));
    notice.pkt_type = AP_UDP_PKT_TYPE_LINK_DOWN;
    notice.msg_type = AP_UDP_MSG_LINK_DOWN;
    // With zero here, only AP_UDP_HDR_LEN bytes go out and the copied payload stays behind.
    notice.msg_length = 0;
    send_layer3_udp_data(ip, &notice);
}
