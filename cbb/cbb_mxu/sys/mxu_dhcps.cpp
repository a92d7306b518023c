// The LAN DHCP server: configuration file, start, stop, restart, leases.
#include <cstdio>

#include "ac_env.h"
#include "libcommon.h"
#include "mxu_dhcp.h"
#include "mxu_dhcp_internal.h"
#include "mxu_sys_internal.h"
#include "plat_proc.h"

namespace {

// Runs the "dhcps" program through requests 0 (stop), 1 (start) and 2 (restart). Starting checks
// and writes this file before the launch; stopping kills the program and removes the file with the
// pid and lease files. In start, stop and restart, kind 0 does the work, kind 1 succeeds without
// doing anything, and other kinds are refused.
constexpr const char *kConf = "/etc/dhcps.conf";

// The result points into c and copies no text, so c must outlive it. The initializer is positional
// and has to follow the member order of ServerConf.
mxu::ServerConf conf_of(const MXU_DHCPS_CFG &c)
{
    return {c.ifname, sizeof c.ifname, c.lease, c.mask, c.start, c.end, c.gateway,
            c.dns1,   c.dns2,          c.bind,  MXU_DHCPS_BINDINGS};
}

int invalid_type()
{
    AC_ERR("invalid type!\n");
    return AC_RET_INVALID_PARAM;
}

} // namespace

extern "C" int dhcps_save_config(MXU_DHCPS_CFG *cfg)
{
    if (!cfg) {
        AC_ERR("mxu_dhcps_cfg is NULL!\n");
        return AC_RET_NULL_POINTER;
    }
    const mxu::ServerConf c = conf_of(*cfg);
    if (!mxu::server_conf_valid(c)) {
        AC_ERR("invalid DHCP server settings\n");
        return AC_RET_INVALID_PARAM;
    }
    return mxu::write_server_conf(kConf, c);
}

extern "C" int dhcps_dump(MXU_DHCPS_CFG *cfg)
{
    if (!cfg) {
        AC_ERR("Dhcps configration is null,do nothing.\n");
        return AC_RET_NULL_POINTER;
    }
    return AC_RET_OK;
}

extern "C" int dhcps_start(MXU_DHCPS_CFG *cfg, int kind)
{
    if (kind == 1)
        return AC_RET_OK;
    if (kind != 0)
        return invalid_type();
    // A refused or unwritable configuration ends the start here, before the program is launched.
    int rc = dhcps_save_config(cfg);
    if (rc != AC_RET_OK) {
        AC_ERR("mxu_dhcps_saveConfig return error ,ret=%d\n", rc);
        return rc;
    }
    const char *argv[] = {"dhcps", nullptr};
    doSystemExec(argv, 1, nullptr, 0);
    return AC_RET_OK;
}

extern "C" int dhcps_stop(int kind)
{
    if (kind == 1)
        return AC_RET_OK;
    if (kind != 0)
        return invalid_type();
    // Files are removed only after a running server was killed: SIGKILL gives the process no
    // chance to clean up itself.
    if (check_app("dhcps")) {
        doSystemCmd("killall -9 dhcps");
        mxu::remove_file("/etc/dhcps.pid");
        mxu::remove_file("/etc/dhcps.leases");
        mxu::remove_file(kConf);
    } else {
        AC_DBG("Dhcp server is disable.\n");
    }
    return AC_RET_OK;
}

extern "C" int dhcps_restart(MXU_DHCPS_CFG *cfg, int kind)
{
    if (kind == 1)
        return AC_RET_OK;
    if (kind != 0)
        return invalid_type();
    // The stop comes before cfg is checked, so a refused record leaves the server stopped and its
    // error code is returned.
    dhcps_stop(0);
    int rc = dhcps_start(cfg, 0);
    if (rc != AC_RET_OK)
        AC_ERR("Failed to restart dhcp server,ret=%d\n", rc);
    return rc;
}

// Stop and start are logged after the attempt and restart before it, in each case whatever the
// result, so a log entry is no proof of success.
extern "C" int mxu_dhcps_handle(int request, int kind, MXU_DHCPS_CFG *cfg)
{
    int rc;
    switch (request) {
    case 0:
        rc = dhcps_stop(kind);
        qxSyslog(1, "%s", "DHCP Server Stop");
        return rc;
    case 1:
        rc = dhcps_start(cfg, kind);
        qxSyslog(1, "%s", "DHCP Server Start");
        return rc;
    case 2:
        qxSyslog(1, "%s", "DHCP Server Restart");
        return dhcps_restart(cfg, kind);
    default:
        return invalid_type();
    }
}

extern "C" int mxu_dhcps_clients_list(MXU_DHCP_CLIENT *recs, int flag, int max)
{
    return mxu::clients_list("/etc/dhcps.leases", recs, flag, max);
}
