// System tools: reboot and factory restore, the controller-firmware upload
// and write, the upload and download dispatch, the time client.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

#include "ac_env.h"
#include "cfm.h"
#include "libcommon.h"
#include "mxu_backup.h"
#include "mxu_sys.h"
#include "mxu_sys_internal.h"
#include "plat_proc.h"

namespace {

// Carries out system requests chosen by a type number: reboot, restore, firmware or configuration
// upload, backup download and control of the time client. Rebooting and firmware writing run in
// detached threads, so the call that starts them returns while the work goes on. For firmware,
// mxu_upload stores the image here and has it checked, and writeImage later reads the same path
// and the global fw_type.
constexpr const char *kImage = "/var/image";

// Nobody joins the thread, so it is created detached and frees its resources when it ends. Returns
// pthread_create's code, 0 on success.
int start_detached(void *(*fn)(void *))
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, fn, nullptr);
    pthread_attr_destroy(&attr);
    return rc;
}

} // namespace

// Only signals process 1; the shutdown itself is up to init.
extern "C" int m7720_reboot(void) { return signal_pid(1, SIGTERM); }

// Sleeps four seconds in all between the signals, which is why it runs in a thread of its own and
// not in the caller.
extern "C" void *RebootThread(void *)
{
    send_signal("xl2tppppd", SIGHUP);
    ac_sleep(3);
    doSystemCmd("killall -15 %s", "multiWAN");
    ac_sleep(1);
    m7720_reboot();
    return nullptr;
}

extern "C" int call_reboot_delay(void)
{
    printf("%s(%d): reboot...\n", __func__, __LINE__);
    return start_detached(RebootThread);
}

extern "C" int mxu_systool_reboot(void)
{
    call_reboot_delay();
    return AC_RET_OK;
}

extern "C" int mxu_systool_restore(void)
{
    doSystemCmd("cfm Restore");
    return AC_RET_OK;
}

extern "C" int mxu_systool_handle(int type)
{
    printf("%s(%d): here....\n", __func__, __LINE__);
    switch (type) {
    case MXU_REBOOT:
        return mxu_systool_reboot();
    case MXU_RESTORE:
        return mxu_systool_restore();
    default:
        AC_ERR("invalid type!\n");
        return AC_RET_INVALID_PARAM;
    }
}

namespace {

/* Calls fn with the number of each WAN line that multiWAN brings up and
 * down by hand (connection type 2). */
template <typename Fn> void each_manual_wan(Fn fn)
{
    char value[32] = "";
    int lines = 0;
    // A missing or non-numeric count leaves lines at 0, so fn is not called.
    if (GetValue("wans.flag", value, sizeof value))
        lines = std::atoi(value);
    // The store's count is bounded: the unit has at most a few WAN lines.
    if (lines > 16)
        lines = 16;
    // WAN lines are numbered from 1: a count of 2 reads wan1.connecttype and wan2.connecttype. The
    // value buffer is free for reuse because the count is already converted.
    for (int n = 1; n <= lines; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "wan%d.connecttype", n);
        if (GetValue(key, value, sizeof value) && std::atoi(value) == 2)
            fn(n);
    }
}

} // namespace

// The lines are posted down before netctrl is killed; start_all_process goes the other way round.
// The trailing "&" means that the posts are not waited for.
extern "C" void kill_all_process(void)
{
    each_manual_wan([](int n) { doSystemCmd("cfm Post multiWAN ManualDown%d &", n); });
    doSystemCmd("killall -9 netctrl");
}

extern "C" void start_all_process(void)
{
    doSystemCmd("netctrl &");
    each_manual_wan([](int n) { doSystemCmd("cfm Post multiWAN ManualUp%d &", n); });
}

extern "C" void *writeImage(void *)
{
    kill_all_process();
    // The processes were stopped above, so a failed upgrade reboots the unit to get them running
    // again.
    if (upgradefw(kImage, fw_type) != 0)
        m7720_reboot();
    return nullptr;
}

extern "C" int call_writeImage_delay(void) { return start_detached(writeImage); }

extern "C" int mxu_upload(const char *data, int size)
{
    printf("%s(%d): upload...\n", __func__, __LINE__);
    printf("%s(%d): size=%d\n", __func__, __LINE__, size);
    // Null data passes only with size 0, which then writes an empty image file.
    if (!data && size > 0)
        return AC_RET_NULL_POINTER;
    if (size < 0)
        return AC_RET_INVALID_PARAM;
    // A firmware image holds no secret: an ordinary file.
    FILE *f = std::fopen(ac_path(kImage).c_str(), "wb");
    if (!f) {
        AC_ERR("open /var/imagefailed!\n");
        return -4;
    }
    size_t put = size > 0 ? std::fwrite(data, 1, static_cast<size_t>(size), f) : 0;
    // fclose comes first in the condition so that it is called in every case; buffered data may
    // fail to reach the file only at that point.
    if (std::fclose(f) != 0 || put != static_cast<size_t>(size))
        AC_ERR("write /var/image: short write\n");
    // Sets fw_type, which writeImage uses, so the check must finish before the thread starts. A
    // nonzero result goes back to the caller and nothing is flashed.
    int rc = check_fw(kImage, &fw_type);
    if (rc != 0)
        return rc;
    AC_DBG("check type ok.\n");
    call_writeImage_delay();
    return AC_RET_OK;
}

extern "C" int mxu_upfile_handle(int type, const char *data, int size)
{
    printf("%s(%d): here....\n", __func__, __LINE__);
    switch (type) {
    case SIMPLE_UPGRADE:
        return mxu_upload(data, size);
    case SYS_CFG_UPGRADE:
        return mxu_sys_cfg_upload(data, size);
    default:
        AC_ERR("invalid type!\n");
        return AC_RET_INVALID_PARAM;
    }
}

extern "C" int mxu_downfile_handle(int type, char *dest)
{
    printf("%s(%d): here...\n", __func__, __LINE__);
    if (type != SYS_CFG_DOWNLOAD) {
        AC_ERR("invalid type!\n");
        return AC_RET_INVALID_PARAM;
    }
    return mxu_sys_cfg_download(dest);
}

extern "C" int mxu_sntp_start(const MXU_SNTP_CFG *cfg)
{
    if (!cfg)
        return AC_RET_NULL_POINTER;
    // Sixteen bytes hold the longest 32-bit number, "-2147483648", with its terminator.
    char a[3][16];
    for (int i = 0; i < 3; ++i)
        std::snprintf(a[i], sizeof a[i], "%d", static_cast<int>(cfg->arg[i]));
    // The list must end with a null pointer, which marks the end of the arguments.
    const char *argv[] = {"sntp", a[0], a[1], a[2], nullptr};
    doSystemExec(argv, 1, nullptr, 0);
    return AC_RET_OK;
}

extern "C" int mxu_sntp_stop(void)
{
    doSystemCmd("killall -9 sntp");
    return AC_RET_OK;
}

extern "C" int mxu_sntp_restart(const MXU_SNTP_CFG *cfg)
{
    // Stopping first keeps a second client from running beside the old one.
    mxu_sntp_stop();
    return mxu_sntp_start(cfg);
}

extern "C" int mxu_sntp_handle(int type, const MXU_SNTP_CFG *cfg)
{
    // Type 0 does not look at cfg, so it may be null there.
    switch (type) {
    case 0:
        printf("%s(%d): sntp stop...\n", __func__, __LINE__);
        return mxu_sntp_stop();
    case 1:
        printf("%s(%d): start sntp...\n", __func__, __LINE__);
        return mxu_sntp_start(cfg);
    case 2:
        printf("%s(%d): restart sntp ...\n", __func__, __LINE__);
        return mxu_sntp_restart(cfg);
    default:
        AC_ERR("invalid type!\n");
        return AC_RET_INVALID_PARAM;
    }
}
