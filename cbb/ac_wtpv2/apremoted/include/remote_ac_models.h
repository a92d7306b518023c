/*
 * Model names of the web rows. Kept apart from the registry so that it can
 * read apmgrd's AP model table, whose header has records of its own that
 * clash with the AC link's.
 */
#ifndef REMOTE_AC_MODELS_H
#define REMOTE_AC_MODELS_H

/* AC model name of types 1..5 (the AC link's model table: the names a
 * slave's "targets" key takes); AP model name of types 1..75 (apmgrd's
 * built-in AP models). "" outside the tables. */
const char *remote_ac_type_name(unsigned type);
const char *remote_ap_type_name(unsigned type);
/* Copies the AC model name of types 1..5 into name (32 bytes): 0, else 255. */
int ac_name_obtain(unsigned type, char *name);

#endif /* REMOTE_AC_MODELS_H */
