// The LAN DHCP client: start and stop of the client program, the status
// number in "/etc/lan.cfg", and the lease from "/etc/lan.ini" applied as
// default route and resolver configuration.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "ac_env.h"
#include "libcommon.h"
#include "mxu_dhcp.h"
#include "mxu_sys_internal.h"
#include "mxu_text_check.h"
#include "plat_proc.h"
#include "vos_util.h"

namespace {

// Drives the client by a status number: 3 and 5 start one of two client programs, 0, 2 and 4 stop
// it, and 1 applies the lease it obtained. The number is stored in this file, and the lease reader
// accepts the lease only while it holds 1. The lease file is passed to the client at its start,
// read on apply and removed on stop.
constexpr const char *kStatus = "/etc/lan.cfg";
constexpr const char *kLease = "/etc/lan.ini";

void write_status(int status)
{
    FILE *f = std::fopen(ac_path(kStatus).c_str(), "w");
    if (!f) {
        perror("fopen");
        return;
    }
    std::fprintf(f, "%d", status);
    std::fclose(f);
}

// Stores the new status and drops the lease before looking for the client, so both happen even
// when no client runs and AC_RET_APP_DEAD is returned.
int lan_dhcpc_stop(int status)
{
    write_status(status);
    mxu::remove_file(kLease);
    // dhcpcd_ac is preferred when it runs; otherwise dhcpcd_lan is assumed, and the next check
    // tells whether that one is there.
    const char *target = check_app("dhcpcd_ac") ? "dhcpcd_ac" : "dhcpcd_lan";
    if (!check_app(target)) {
        printf("%s(%d): app already exit.......error!\n", __func__, __LINE__);
        return AC_RET_APP_DEAD;
    }
    send_signal(target, SIGHUP);
    send_signal(target, SIGQUIT);
    send_signal(target, SIGKILL);
    // Gives the signalled process time to disappear before the check that decides the result.
    ac_sleep(2);
    if (check_app(target)) {
        printf("%s(%d): term app ......error.\n", __func__, __LINE__);
        return AC_RET_ERROR;
    }
    printf("%s(%d): term app .......ok.\n", __func__, __LINE__);
    return AC_RET_OK;
}

// The gateway and DNS servers come from a DHCP server through the client
// program: each is used only when it is a dotted-quad address.
void lan_dhcpc_apply(const MXU_LAN_DHCPC_REQ *req)
{
    // Must come before the lease is read: mxu_lan_dhcpc_get_ipinfo_and_status fails unless the
    // stored status is 1.
    write_status(1);
    MXU_LAN_LEASE lease;
    if (mxu_lan_dhcpc_get_ipinfo_and_status(&lease) != AC_RET_OK) {
        printf("%s(%d): lan dhcpc get ip failed\n", __func__, __LINE__);
        return;
    }
    // Both texts go into a shell command, so the route is touched only when both pass; the
    // resolver part below goes on either way.
    if (mxu::ipv4_text(lease.gateway, sizeof lease.gateway) &&
        mxu::plain_name(req->ifname, sizeof req->ifname)) {
        doSystemCmd("route del default");
        doSystemCmd("route add default gw %s dev %s", lease.gateway, req->ifname);
    } else {
        AC_ERR("lease gateway or interface not valid: route unchanged\n");
    }
    std::string resolv;
    if (mxu::ipv4_text(lease.dns1, sizeof lease.dns1))
        resolv += std::string("nameserver ") + lease.dns1 + "\n";
    if (mxu::field_len(lease.dns2, sizeof lease.dns2) > 6 &&
        mxu::ipv4_text(lease.dns2, sizeof lease.dns2))
        resolv += std::string("nameserver ") + lease.dns2 + "\n";
    // Opening with "w" replaces the former servers, and when neither lease address passed the file
    // ends up empty.
    FILE *f = std::fopen(ac_path("/etc/resolv.conf").c_str(), "w");
    if (!f) {
        AC_ERR("open /etc/resolv.conf failed\n");
        return;
    }
    std::fwrite(resolv.data(), 1, resolv.size(), f);
    std::fclose(f);
}

} // namespace

extern "C" int lan_dhcpc_start(MXU_LAN_DHCPC_REQ *req)
{
    if (!req)
        return AC_RET_NULL_POINTER;
    // The status is stored before any check, so it is on file even when the client is already
    // running or fails to start. Values other than 3 and 5 are only stored.
    write_status(req->status);
    if (req->status != 3 && req->status != 5)
        return AC_RET_OK;
    const char *ifname = getLanIfName();
    if (!ifname || !*ifname)
        ifname = "br0";
    const char *program = req->status == 3 ? "dhcpcd_lan" : "dhcpcd_ac";
    if (check_app(program)) {
        printf("%s(%d): app already running.........error!\n", __func__, __LINE__);
        return AC_RET_APP_RUNNING;
    }
    if (!mxu::plain_name(ifname, std::strlen(ifname) + 1)) {
        AC_ERR("LAN interface name not valid\n");
        return AC_RET_ERROR;
    }
    char host[256] = "";
    // The buffer starts zeroed and its last byte is never offered to gethostname, so the name is
    // terminated even when cut. A name that fails the check is left out, and the client starts
    // without "-h".
    const bool have_host = gethostname(host, sizeof host - 1) == 0 &&
                           mxu::plain_name(host, sizeof host, sizeof host - 1);
    const char *with_host[] = {program, "-c", kLease, "-m", "lan_dhcp", ifname, "-h", host, nullptr};
    const char *without_host[] = {program, "-c", kLease, "-m", "lan_dhcp", ifname, nullptr};
    doSystemExec(have_host ? with_host : without_host, 1, nullptr, 0);
    // The background start does not show whether the client survives, so it gets two seconds and
    // is then looked up by name.
    ac_sleep(2);
    if (check_app(program)) {
        printf("%s(%d): launch dhcp client......ok!\n", __func__, __LINE__);
        return AC_RET_OK;
    }
    printf("%s(%d): launch dhcp client..... error!\n", __func__, __LINE__);
    return AC_RET_ERROR;
}

// Results of the stop, apply and start steps are not passed on: a caller gets an error only for a
// null request, and even an unknown status returns AC_RET_OK.
extern "C" int mxu_lan_dhcpc_process(MXU_LAN_DHCPC_REQ *req)
{
    if (!req) {
        printf("%s(%d): the pointer is null\n", __func__, __LINE__);
        return AC_RET_NULL_POINTER;
    }
    switch (req->status) {
    case 0:
    case 2:
    case 4:
        lan_dhcpc_stop(req->status);
        break;
    case 1:
        lan_dhcpc_apply(req);
        break;
    case 3:
    case 5:
        lan_dhcpc_start(req);
        break;
    default:
        printf("%s(%d): lan staus error\n", __func__, __LINE__);
        break;
    }
    return AC_RET_OK;
}

extern "C" int mxu_lan_dhcpc_get_ipinfo_and_status(MXU_LAN_LEASE *lease)
{
    if (!lease) {
        printf("%s(%d): the pointer is null\n", __func__, __LINE__);
        return AC_RET_ERROR;
    }
    FILE *f = std::fopen(ac_path(kStatus).c_str(), "r");
    if (!f)
        return AC_RET_ERROR;
    int status = -1;
    const int got = std::fscanf(f, "%d", &status);
    std::fclose(f);
    // A file without a number and any status but 1 are both refused, and lease is then left
    // untouched.
    if (got != 1 || status != 1)
        return AC_RET_ERROR;
    // Zeroed first, and each lookup is limited to 15, so a 16-byte address field keeps a zero at
    // its end. The arrays fields and keys are paired by index and must keep the same order.
    std::memset(lease, 0, sizeof *lease);
    char *fields[] = {lease->ip, lease->mask, lease->gateway, lease->dns1, lease->dns2};
    const char *keys[] = {"ip", "mask", "gateway", "dns1", "dns2"};
    for (int i = 0; i < 5; ++i) {
        vos_get_value_from_file(kLease, keys[i], fields[i], 15);
        vos_str_trim(fields[i]);
    }
    return AC_RET_OK;
}
