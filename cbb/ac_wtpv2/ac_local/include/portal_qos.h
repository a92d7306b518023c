/*
 * The portal's no-traffic check period in seconds, 0 when the check is off:
 * written by the portal store (control socket, AC link, start-up), read by
 * the client table on the main and housekeeping threads.
 */
#ifndef AC_PORTAL_QOS_H
#define AC_PORTAL_QOS_H

#include <atomic>

extern std::atomic<int> portal_qos_check_time;

#endif /* AC_PORTAL_QOS_H */
