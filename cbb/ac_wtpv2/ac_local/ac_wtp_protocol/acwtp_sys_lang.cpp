/*
 * The interface language (acwtp_sys_lang.h). Alone in its object, so that a
 * module links it without the rest of the engine's state.
 */
#include "acwtp_sys_lang.h"

#include <string.h>

ac_mutex g_sys_lang_mutex;
char g_sys_lang[AC_SYS_LANG_LEN] = "cn";

ac_sys_lang_text ac_sys_lang_get(void)
{
    ac_sys_lang_text out;
    ac_lock_guard hold(g_sys_lang_mutex);
    memcpy(out.text, g_sys_lang, sizeof out.text);
    return out;
}

void ac_sys_lang_set(const char *lang, size_t len)
{
    char text[AC_SYS_LANG_LEN] = {0};
    if (lang)
        memcpy(text, lang, strnlen(lang, len < sizeof text - 1 ? len : sizeof text - 1));
    ac_lock_guard hold(g_sys_lang_mutex);
    memcpy(g_sys_lang, text, sizeof text);
}
