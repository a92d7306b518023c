/*
 * libCfm: the platform's configuration store.
 *
 * Keys and values are texts. The host build keeps them as "key=value" lines
 * in "/etc/cfm.conf" under the root: read on first use, changed in memory by
 * SetValue/UnSetValue, written to the file by CommitCfm. All calls are
 * thread-safe.
 */
#ifndef CFM_H
#define CFM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Value of key into value (size bytes, size >= 1; a longer value is cut to
 * size - 1 characters; always terminated).
 * Returns 1 when the key exists (its value may be empty), 0 when it is
 * missing or an argument is null/size 0: the caller then uses its default.
 * value is set to "" on 0.
 */
int GetValue(const char *key, char *value, size_t size);

/*
 * Sets key to value in memory; CommitCfm makes it persistent.
 * Returns 0, or -1 when refused: null argument, empty key, a key holding "="
 * or a line end, a value holding a line end.
 */
int SetValue(const char *key, const char *value);

/* Removes key (in memory; CommitCfm makes it persistent). Returns 0 whether
 * or not the key existed, -1 for an invalid key. */
int UnSetValue(const char *key);

/*
 * Makes the changes persistent: writes the store file atomically (temporary
 * file, fsync, rename), so a crash leaves the old or the new file whole.
 * Returns 0, or -1 when the file could not be written (the changes stay in
 * memory and a later CommitCfm tries again).
 */
int CommitCfm(void);

/*
 * One key of an INI-like file of "key = value" lines: path is the appliance
 * path (e.g. "/var/config_ac.cfg"); blank lines, "#" and ";" comments and
 * "[section]" lines are skipped, white space around key and value is
 * removed, the first matching line counts.
 * The value goes into value (size bytes, cut to size - 1, terminated).
 * Returns 1 when found, 0 when the file or key cannot be read (value "").
 */
int GetIniFileValue(const char *path, const char *key, char *value, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* CFM_H */
