// LAN apply and the telnet switch: platform commands built only from
// checked addresses and names.
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "ac_env.h"
#include "libcommon.h"
#include "mxu_sys.h"
#include "mxu_sys_internal.h"
#include "mxu_text_check.h"

namespace {

// A gateway or DNS text of 6 characters or fewer means "not set".
bool is_set(const char *s, size_t field) { return mxu::field_len(s, field) > 6; }

} // namespace

extern "C" int mxu_lan_dump(MXU_LAN_CFG *cfg)
{
    if (!cfg)
        return AC_RET_NULL_POINTER;
    // The precisions bound each read, so a field that fills its array without a terminator is not
    // read past its end.
    AC_DBG("ip=%.16s mask=%.16s ifname=%.34s gateway=%.16s dns1=%.16s dns2=%.16s\n", cfg->ip,
           cfg->mask, cfg->ifname, cfg->gateway, cfg->dns1, cfg->dns2);
    return AC_RET_OK;
}

// Applies address, route and resolver in turn. Everything is checked before the first command,
// because the texts go into command lines and a refused record must leave the system unchanged.
extern "C" int mxu_lan_change(MXU_LAN_CFG *cfg)
{
    if (!cfg) {
        AC_ERR("MXU_LAN_CFG is  null!\n");
        return AC_RET_NULL_POINTER;
    }
    const bool gw = is_set(cfg->gateway, sizeof cfg->gateway);
    const bool dns1 = is_set(cfg->dns1, sizeof cfg->dns1);
    const bool dns2 = is_set(cfg->dns2, sizeof cfg->dns2);
    if (!mxu::ipv4_text(cfg->ip, sizeof cfg->ip) || !mxu::ipv4_text(cfg->mask, sizeof cfg->mask) ||
        !mxu::plain_name(cfg->ifname, sizeof cfg->ifname) ||
        (gw && !mxu::ipv4_text(cfg->gateway, sizeof cfg->gateway)) ||
        (dns1 && !mxu::ipv4_text(cfg->dns1, sizeof cfg->dns1)) ||
        (dns2 && !mxu::ipv4_text(cfg->dns2, sizeof cfg->dns2))) {
        AC_ERR("invalid LAN settings\n");
        return AC_RET_INVALID_PARAM;
    }
    doSystemCmd("ifconfig %s  %s netmask %s 2> /etc/null", cfg->ifname, cfg->ip, cfg->mask);
    // The old default route is removed before the new one is added. Without a gateway the present
    // route stays.
    if (gw) {
        doSystemCmd("route del default");
        doSystemCmd("route add default gw %s dev %s", cfg->gateway, cfg->ifname);
    }
    // The first server overwrites resolv.conf and the second is appended, so this order must stay.
    // With only dns2 set, the existing content is kept and extended.
    if (dns1) {
        doSystemCmd("echo \"nameserver %s\" > /etc/resolv.conf", cfg->dns1);
        doSystemCmd("mkdir -p /etc/dnrd");
        // The running dnrd is killed before its replacement starts, as the new forwarder address
        // is passed on its command line.
        doSystemCmd("killall -9 dnrd");
        ::usleep(1000);
        doSystemCmd("dnrd --cache=off -b -R /etc/dnrd -r 3 -s %s &", cfg->dns1);
    }
    if (dns2)
        doSystemCmd("echo \"nameserver %s\" >> /etc/resolv.conf", cfg->dns2);
    AC_DBG("******Sucessed to change lan config! ******\n");
    return AC_RET_OK;
}

extern "C" int mxu_telnet_handle(int type, const char *value)
{
    if (type != 0 && type != 1) {
        AC_ERR("invalid type!\n");
        return AC_RET_INVALID_PARAM;
    }
    if (!value)
        return AC_RET_NULL_POINTER;
    // Text without a leading number reads as 0. Type 1 acts only on a non-zero value and type 0
    // only on zero; the other pairs change nothing and still succeed.
    const long v = std::strtol(value, nullptr, 10);
    if (type == 1 && v != 0)
        doSystemCmd("telnetd &");
    else if (type == 0 && v == 0)
        doSystemCmd("killall -9 telnetd");
    return AC_RET_OK;
}
