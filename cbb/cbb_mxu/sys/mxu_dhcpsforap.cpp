// The DHCP server for the access points: configuration file, start, stop,
// restart, leases.
#include <cstdio>

#include "ac_env.h"
#include "libcommon.h"
#include "mxu_dhcp.h"
#include "mxu_dhcp_internal.h"
#include "mxu_sys_internal.h"
#include "plat_proc.h"

namespace {

// Controls the access points' server with the same request numbers as the LAN one, but without a
// kind argument. The configuration is checked and written before the program starts, and stopping
// removes it again along with the pid and lease files. Settings go through the shared checker and
// writer, and leases through the shared reader.
constexpr const char *kConf = "/etc/dhcpsforap.conf";
constexpr const char *kProgram = "dhcpsAP";

} // namespace

extern "C" int dhcpsforap_save_config(MXU_DHCPSFORAP_CFG *cfg)
{
    if (!cfg) {
        AC_ERR("mxu_dhcpsforap_cfg is NULL!\n");
        return AC_RET_NULL_POINTER;
    }
    // This record has no address bindings: the null pointer and zero count make both the check and
    // the writer skip them.
    const mxu::ServerConf c{cfg->ifname, sizeof cfg->ifname, cfg->lease, cfg->mask, cfg->start,
                            cfg->end,    cfg->gateway,       cfg->dns1,  cfg->dns2, nullptr, 0};
    if (!mxu::server_conf_valid(c)) {
        AC_ERR("invalid DHCP server settings\n");
        return AC_RET_INVALID_PARAM;
    }
    return mxu::write_server_conf(kConf, c);
}

extern "C" int dhcpsforap_dump(int have_cfg)
{
    if (!have_cfg) {
        AC_ERR("Dhcps configration is null,do nothing.\n");
        return AC_RET_NULL_POINTER;
    }
    return AC_RET_OK;
}

// Any failure to save, a null or invalid record included, comes back as AC_RET_ERROR; the precise
// code appears only in the message.
extern "C" int dhcpsforap_start(MXU_DHCPSFORAP_CFG *cfg)
{
    int rc = dhcpsforap_save_config(cfg);
    if (rc != AC_RET_OK) {
        AC_ERR("mxu_dhcps_saveConfig return error ,ret=%d\n", rc);
        return AC_RET_ERROR;
    }
    const char *argv[] = {kProgram, nullptr};
    doSystemExec(argv, 1, nullptr, 0);
    return AC_RET_OK;
}

// A server that is not running gives AC_RET_APP_DEAD, and its files are then left as they are.
extern "C" int dhcpsforap_stop(void)
{
    if (!check_app(kProgram)) {
        AC_DBG("Dhcpforap server is disable.\n");
        return AC_RET_APP_DEAD;
    }
    doSystemCmd("killall -9 %s", kProgram);
    mxu::remove_file("/etc/dhcpsforap.pid");
    mxu::remove_file("/etc/dhcpsforap.leases");
    mxu::remove_file(kConf);
    return AC_RET_OK;
}

extern "C" int dhcpsforap_restart(MXU_DHCPSFORAP_CFG *cfg)
{
    // The result is ignored on purpose: AC_RET_APP_DEAD only means there was nothing to stop, and
    // the start must still follow.
    dhcpsforap_stop();
    int rc = dhcpsforap_start(cfg);
    if (rc != AC_RET_OK) {
        AC_ERR("Failed to restart dhcp(for ap) server,ret=%d\n", rc);
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Only an unknown request returns without a system log entry; the others are logged whether or not
// they succeed.
extern "C" int mxu_dhcpsforap_handle(int request, MXU_DHCPSFORAP_CFG *cfg)
{
    int rc;
    switch (request) {
    case 0:
        rc = dhcpsforap_stop();
        qxSyslog(1, "%s", "DHCP(for ap) Server Stop");
        return rc;
    case 1:
        rc = dhcpsforap_start(cfg);
        qxSyslog(1, "%s", "DHCP(for ap) Server Start");
        return rc;
    case 2:
        qxSyslog(1, "%s", "DHCP(for ap) Server Restart");
        return dhcpsforap_restart(cfg);
    default:
        AC_ERR("invalid type!\n");
        return AC_RET_INVALID_PARAM;
    }
}

extern "C" int mxu_dhcps_for_ap_clients_list(MXU_DHCP_CLIENT *recs, int flag, int max)
{
    return mxu::clients_list("/etc/dhcpsforap.leases", recs, flag, max);
}
