/*
 * The APs' static ARP entries, and two address checks no path uses (an ARP
 * probe and a lookup in the AP DHCP server's leases).
 */
#include <arpa/inet.h>
#include <errno.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/if_ether.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "acwtp.h"
#include "libcommon.h"
#include "thread_discovery_handle.h"

// Pins and releases an AP's address by running the system's arp command, and offers two ways to
// see whether an address is taken. The commands are built from raw address bytes, so callers pass
// 4-byte IPs and 6-byte MACs, not text; a null pointer does nothing. The two checks share no state
// with the binding and answer in opposite senses: arpping gives 0 when another host replies and 1
// on silence, check_ip_in_lease gives 1 when a lease matches. Both give -1 when they cannot look.
void arp_static_bind(const uint8_t *mac, const uint8_t *ip)
{
    if (!mac || !ip)
        return;
    char ip_text[16];
    char mac_text[18];
    snprintf(ip_text, sizeof(ip_text), "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    snprintf(mac_text, sizeof(mac_text), MAC_FMT, MAC_ARG(mac));
    doSystemCmd("arp -s %s %s", ip_text, mac_text);
}

void arp_unbind(const uint8_t *ip)
{
    if (!ip)
        return;
    char ip_text[16];
    snprintf(ip_text, sizeof(ip_text), "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    doSystemCmd("arp -d %s", ip_text);
}

namespace {

// An ARP packet on the wire after the Ethernet header.
struct arp_wire {
    uint8_t dst[6];
    uint8_t src[6];
    uint16_t ethertype; // network order
    uint16_t htype;
    uint16_t ptype;
    uint8_t hlen;
    uint8_t plen;
    uint16_t op;
    uint8_t sha[6];
    uint8_t spa[4];
    uint8_t tha[6];
    uint8_t tpa[4];
} __attribute__((packed));
// The struct is sent and received as raw bytes, so its layout must match the wire: 14 bytes of
// Ethernet header and 28 of ARP make 42.
static_assert(sizeof(arp_wire) == 42);
static_assert(offsetof(arp_wire, sha) == 22);
static_assert(offsetof(arp_wire, tpa) == 38);

long elapsed_ms(const struct timeval &since)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative and still adds up: from 10.9 s to 12.1 s is 2000 - 800
    // = 1200 ms.
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_usec - since.tv_usec) / 1000;
}

} // namespace

int arpping(const uint8_t *ip, const uint8_t *mac, const char *ifname)
{
    if (!ip || !mac || !ifname || strnlen(ifname, IFNAMSIZ) >= IFNAMSIZ)
        return -1;
    int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ARP));
    if (s < 0)
        return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    memcpy(ifr.ifr_name, ifname, strnlen(ifname, IFNAMSIZ - 1));
    if (ioctl(s, SIOCGIFINDEX, &ifr) < 0) {
        close(s);
        return -1;
    }
    struct sockaddr_ll sll;
    memset(&sll, 0, sizeof(sll));
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ARP);
    sll.sll_ifindex = ifr.ifr_ifindex;
    // Binding fixes the interface, which is why send() below needs no destination address.
    if (bind(s, reinterpret_cast<struct sockaddr *>(&sll), sizeof(sll)) < 0) {
        close(s);
        return -1;
    }

    arp_wire req;
    memset(&req, 0, sizeof(req));
    memset(req.dst, 0xff, 6);
    memcpy(req.src, mac, 6);
    req.ethertype = htons(ETH_P_ARP);
    req.htype = htons(ARPHRD_ETHER);
    req.ptype = htons(ETH_P_IP);
    req.hlen = 6;
    req.plen = 4;
    req.op = htons(ARPOP_REQUEST);
    memcpy(req.sha, mac, 6);
    memcpy(req.tpa, ip, 4); // sender address 0.0.0.0: a probe
    if (send(s, &req, sizeof(req), 0) != static_cast<ssize_t>(sizeof(req))) {
        close(s);
        return -1;
    }

    long secs = 0, usecs = 0;
    ac_scale_delay(2, 0, &secs, &usecs);
    const long limit_ms = secs * 1000 + usecs / 1000;
    struct timeval start;
    gettimeofday(&start, nullptr);
    int result = 1;
    for (;;) {
        // Recomputed each round so unrelated ARP traffic cannot stretch the wait: with a 2000 ms
        // limit and 1500 ms gone, poll gets 500.
        long left = limit_ms - elapsed_ms(start);
        if (left <= 0)
            break;
        struct pollfd p = {s, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        uint8_t buf[128];
        ssize_t n = recv(s, buf, sizeof(buf), 0);
        // The signed cast lets a failed recv (-1) count as too short; longer frames are fine, as
        // just the first 42 bytes are used.
        if (n < static_cast<ssize_t>(sizeof(arp_wire)))
            continue;
        arp_wire rep;
        memcpy(&rep, buf, sizeof(rep));
        // A reply counts when its sender holds the probed address under a MAC other than the
        // caller's, so the caller's own answer is no conflict.
        if (rep.op == htons(ARPOP_REPLY) && memcmp(rep.spa, ip, 4) == 0 &&
            memcmp(rep.sha, mac, 6) != 0) {
            result = 0;
            break;
        }
    }
    close(s);
    return result;
}

int check_ip_in_lease(const char *ip, const char *mac)
{
    if (!ip || !mac)
        return -1;
    char path[256];
    if (ac_path(path, sizeof(path), "/etc/dhcpsforap.leases") != 0)
        return -1;
    FILE *fp = fopen(path, "r");
    if (!fp)
        return -1;
    char line[512];
    int found = 0;
    while (fgets(line, sizeof(line), fp)) {
        // Both texts must stand on the same line, so ip and mac must be written the way the lease
        // file writes them.
        if (strstr(line, ip) && strstr(line, mac)) {
            found = 1;
            break;
        }
    }
    fclose(fp);
    return found;
}
