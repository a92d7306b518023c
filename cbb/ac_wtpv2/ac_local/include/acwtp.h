/*
 * Common definitions of the controller daemons: result codes and the
 * diagnostics of the host build.
 */
#ifndef ACWTP_H
#define ACWTP_H

#include "ac_env.h"
#include "jhash.h"
#include "vos_list.h"

/* Result codes of the engine's functions. */
enum ac_ret {
    AC_RET_OK = 0,
    AC_RET_APP_RUNNING = 1,
    AC_RET_APP_DEAD = 2,
    AC_RET_CONFIG_TIME_OUT = 3,
    AC_RET_CONFIG_ERROR = 4,
    AC_RET_ERROR = 255,
    AC_RET_NULL_POINTER = 1001,
    AC_RET_INVALID_PARAM = 1002,
};

#define MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
#define MAC_ARG(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

#endif /* ACWTP_H */
