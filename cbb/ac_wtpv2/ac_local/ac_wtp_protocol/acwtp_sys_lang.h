/*
 * The interface language: "cn" until "/var/sys_lang" or a SET_SYS_LANG
 * request says otherwise. The main thread sets it at start, the control
 * socket and the AC link when a request changes it, and every thread reads
 * it (alarm texts, mail subject, portal pages): each goes through the two
 * calls below, which copy under g_sys_lang_mutex.
 */
#ifndef ACWTP_SYS_LANG_H
#define ACWTP_SYS_LANG_H

#include <stddef.h>

#include "ac_thread_safety.h"

#define AC_SYS_LANG_LEN 32

/* A leaf: nothing is taken under it (DESIGN.md). */
extern ac_mutex g_sys_lang_mutex;
/* Always NUL-terminated; readers compare only its first two characters. */
extern char g_sys_lang[AC_SYS_LANG_LEN] GUARDED_BY(g_sys_lang_mutex);

/* A copy of the language, taken at one moment. */
struct ac_sys_lang_text {
    char text[AC_SYS_LANG_LEN];
};

ac_sys_lang_text ac_sys_lang_get(void) EXCLUDES(g_sys_lang_mutex);

/* Sets the language to the text of lang up to a NUL or len bytes, at most
 * AC_SYS_LANG_LEN - 1 characters. */
void ac_sys_lang_set(const char *lang, size_t len = AC_SYS_LANG_LEN - 1) EXCLUDES(g_sys_lang_mutex);

#endif /* ACWTP_SYS_LANG_H */
