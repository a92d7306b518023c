/*
 * libvos_util: text and file helpers of the platform.
 * Null texts are taken as empty texts.
 */
#ifndef VOS_UTIL_H
#define VOS_UTIL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int vos_strncmp(const char *a, const char *b, size_t n);
int vos_strcmp(const char *a, const char *b);
size_t vos_strlen(const char *s);

/*
 * Copies at most n - 1 characters of src into dst (n bytes) and fills the
 * rest of dst with zeros, so dst is always terminated (n >= 1) and a fixed
 * record field has no stale bytes. Returns dst.
 */
char *vos_strncpy(char *dst, const char *src, size_t n);

void *vos_memset(void *s, int c, size_t n);

/* Removes white space around the text in place; returns s. */
char *vos_str_trim(char *s);

/*
 * Value of key in a file of "key=value" lines (path: appliance path, e.g.
 * "/etc/lan.ini"). The line's key is compared with white space around it
 * removed; the value is the rest of the line after the first "=", untrimmed
 * (vos_str_trim it). At most len characters are copied: value must hold
 * len + 1 bytes; it is always terminated.
 * Returns 0 when found, -1 when the file or key is missing (value "").
 */
int vos_get_value_from_file(const char *path, const char *key, char *value, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* VOS_UTIL_H */
