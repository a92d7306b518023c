/*
 * The two counted text fields that AP records and the AC link's join record
 * share: a name and a version text, 32 bytes each (not terminated, rest
 * zero) followed by their length.
 */
#ifndef AC_TEXT_FIELDS_H
#define AC_TEXT_FIELDS_H

#include <stdint.h>

struct config_apname {
    uint8_t ap_name[32];
    uint8_t ap_name_length;
};
typedef struct config_apname CONFIG_APNAME;
static_assert(sizeof(struct config_apname) == 33);

struct config_version {
    uint8_t version[32];       /* a firmware or software version text */
    uint8_t version_length;
};
typedef struct config_version CONFIG_VERSION;
static_assert(sizeof(struct config_version) == 33);

#endif /* AC_TEXT_FIELDS_H */
