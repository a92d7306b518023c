/*
 * What the cloud edition's pushes and upgrade call of the cloud transport,
 * the joined-AP table and the answers to the APs: each AP is reached at the
 * address and UDP port of its latest datagrams, and its joined-AP entry is
 * keyed by its MAC.
 */
#ifndef CLOUD_SERVICES_H
#define CLOUD_SERVICES_H

#include "ac_joined_list.h"
#include "acwtp_send.h"
#include "cloud_manage.h"

#endif /* CLOUD_SERVICES_H */
