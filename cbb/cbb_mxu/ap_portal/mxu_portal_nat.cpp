/*
 * The portal's DNAT chain, the portal interface's address, route and name
 * servers, and the copy of the stored ad files into the web root. Every
 * command goes through the platform; only checked addresses reach a line.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <arpa/inet.h>

#include "ac_env.h"
#include "libcommon.h"
#include "plat_proc.h"
#include "mxu_ap_pt_sock.h"
#include "mxu_export.h"
#include "portal_text.h"

namespace {

constexpr const char *kChain = "ap_portal_dnat_pre";
constexpr const char *kControllerPortal = "10.2.0.4";
constexpr const char *kDevicePortal = "10.1.0.6";
constexpr const char *kResolvConf = "/etc/resolv.conf";
constexpr const char *kPortalIf = "br0:pt";

// Steps 1 to 5: the chain emptied, unhooked, removed, made and hooked again.
void rebuild_chain()
{
    doSystemCmd("iptables -t nat -F %s", kChain);
    doSystemCmd("iptables -t nat -D PREROUTING -j %s", kChain);
    doSystemCmd("iptables -t nat -X %s", kChain);
    doSystemCmd("iptables -t nat -N %s", kChain);
    doSystemCmd("iptables -t nat -I PREROUTING -j %s", kChain);
}

void dnat_rule(const char *portal, const char *target)
{
    doSystemCmd("iptables -t nat -A %s -p tcp --dport 80 -d %s -j DNAT --to %s", kChain, portal,
                target);
}

// A dotted IPv4 address and nothing else.
bool is_ipv4(const char *s)
{
    struct in_addr a;
    return s && inet_pton(AF_INET, s, &a) == 1;
}

// The portal address text: digits, letters of the tool's option words, dots,
// slashes and blanks (address, mask, "netmask", "broadcast", "up").
bool is_address_text(const char *s)
{
    for (; *s; ++s) {
        const char c = *s;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '/' || c == ' '))
            return false;
    }
    return true;
}

bool write_resolv(const char *dns, bool append)
{
    char path[512];
    if (ac_path(path, sizeof path, kResolvConf) != 0)
        return false;
    FILE *f = std::fopen(path, append ? "ae" : "we");
    if (!f) {
        AC_ERR("open %s: %s\n", kResolvConf, std::strerror(errno));
        return false;
    }
    std::fprintf(f, "nameserver %s\n", dns);
    return std::fclose(f) == 0;
}

} // namespace

using namespace mxu_portal;

extern "C" {

MXU_API int mxu_ap_portal_ac_nat_rule(const uint8_t *ac_ip)
{
    if (!ac_ip)
        return 0;
    char ip[16];
    std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", ac_ip[0], ac_ip[1], ac_ip[2], ac_ip[3]);
    rebuild_chain();
    dnat_rule(kControllerPortal, ip);
    doSystemCmd("echo 32768 > /proc/sys/net/netfilter/nf_conntrack_expect_max");
    return 0;
}

MXU_API int mxu_ap_portal_nat_rule(const char *ip1, const char *ip2)
{
    if (!is_ipv4(ip1) || !is_ipv4(ip2))
        return MXU_PORTAL_FAIL;
    rebuild_chain();
    doSystemCmd("route del default");
    doSystemCmd("route add default dev br0");
    dnat_rule(kDevicePortal, ip1);
    dnat_rule(kControllerPortal, ip2);
    doSystemCmd("echo 2048 > /proc/sys/net/netfilter/nf_conntrack_expect_max");
    return 0;
}

MXU_API int mxu_init_ap_portal_internet(const char *rec)
{
    if (!rec)
        return MXU_PORTAL_FAIL;
    char addr[67], gw[17], dns1[17], dns2[17];
    copy_text(addr, sizeof addr, rec + MXU_PT_INET_ADDR, MXU_PT_INET_GW - MXU_PT_INET_ADDR);
    copy_text(gw, sizeof gw, rec + MXU_PT_INET_GW, 16);
    copy_text(dns1, sizeof dns1, rec + MXU_PT_INET_DNS1, 16);
    copy_text(dns2, sizeof dns2, rec + MXU_PT_INET_DNS2, 16);
    if (addr[0] == 0)
        return MXU_PORTAL_FAIL;
    // Every value is checked before anything runs.
    if (!is_address_text(addr) || (gw[0] && !is_ipv4(gw)) || (dns1[0] && !is_ipv4(dns1)) ||
        (dns2[0] && !is_ipv4(dns2))) {
        AC_ERR("portal interface settings refused\n");
        return MXU_PORTAL_FAIL;
    }
    const char *const set_addr[] = {"ifconfig", kPortalIf, addr, nullptr};
    doSystemExec(set_addr, 0, nullptr, 0);
    if (gw[0] == 0)
        return MXU_PORTAL_FAIL;
    const char *const del_route[] = {"route", "del", "default", nullptr};
    doSystemExec(del_route, 0, nullptr, 0);
    const char *const add_route[] = {"route", "add", "default", "gw", gw, "dev", "br0", nullptr};
    doSystemExec(add_route, 0, nullptr, 0);
    if (dns1[0])
        write_resolv(dns1, false);
    if (dns2[0])
        write_resolv(dns2, true);
    return 0;
}

MXU_API void mxu_move_ad_image_and_html_to_webroot(void)
{
    doSystemCmd("cp -fr /mnt/s_brcmnand/img* /webroot/images/push_images/");
    doSystemCmd("cp -fr /mnt/s_brcmnand/*.html /webroot/");
}

} // extern "C"
