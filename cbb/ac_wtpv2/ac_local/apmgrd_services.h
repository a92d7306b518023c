/*
 * Services of apmgrd's modules that are not built yet, declared with the
 * signatures their callers here expect. Until a module exists, a weak
 * stand-in in stubs/ takes its place; the module must define the
 * function with exactly this signature (then its declaration moves to the
 * module's own header and leaves this file).
 */
#ifndef APMGRD_SERVICES_H
#define APMGRD_SERVICES_H

#include <stdint.h>

/* AP image download from the master AC: stores 1 in *flag while one runs. */
void get_down_load_flag(int *flag);

#endif /* APMGRD_SERVICES_H */
