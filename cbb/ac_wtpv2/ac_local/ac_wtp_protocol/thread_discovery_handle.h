/*
 * Layer-2 discovery: the tag pool and the APs' static ARP entries.
 */
#ifndef THREAD_DISCOVERY_HANDLE_H
#define THREAD_DISCOVERY_HANDLE_H

#include <stdint.h>

/* Frees tag 1..512: 1; any other value: 0, nothing done. Its lock is
 * innermost, so it may be called with g_apjioned_mutex held. */
int release_tag(int tag);

/* Removes the kernel's static ARP entry of the AP at this 4-byte address
 * (network order). */
void arp_unbind(const uint8_t *ip);

#endif /* THREAD_DISCOVERY_HANDLE_H */
