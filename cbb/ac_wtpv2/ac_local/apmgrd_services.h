/*
 * Services of apmgrd's modules that are not built yet, declared with the
 * signatures their callers here expect. Until a module exists, a weak
 * stand-in in stubs/ takes its place; the module must define the
 * function with exactly this signature (then its declaration moves to the
 * module's own header and leaves this file).
 */
#ifndef APMGRD_SERVICES_H
#define APMGRD_SERVICES_H

#include <stddef.h>
#include <stdint.h>

/* AP image download from the master AC: stores 1 in *flag while one runs. */
void get_down_load_flag(int *flag);

struct ac_msg_pkt;
/* Starts the AP image download for a relayed, accepted SET_AP_UPGRADE_REQ
 * into the model's image file `name`. 0, or 255 when none starts. */
int download_image_from_ac(const struct ac_msg_pkt *rev, const char *name);
/* Kind 7 of the AC link: a controller firmware order (the checked packet,
 * room bytes). 0 when fetched, else 255. */
int handle_remote_upgrade_req(uint8_t *pkt, size_t room);

#endif /* APMGRD_SERVICES_H */
