/*
 * The no-traffic check period of portal clients: set by the portal store
 * from its limits, read by the client table. Alone in its object, so that
 * the client table links it without the rest of the store.
 */
#include "portal_qos.h"

std::atomic<int> portal_qos_check_time{0};
