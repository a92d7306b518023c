/*
 * libnvram: the switch and MAC settings store of the board, and the board
 * platform's calls beside it.
 *
 * The host build keeps nvram as "name=value" lines in "/etc/nvram.conf"
 * under the root: read on first use, changed in memory by bcm_nvram_set and
 * bcm_nvram_unset, written atomically by bcm_nvram_commit. Calls that would
 * write flash or restore the board are appended to the command journal
 * "/var/log/system_cmd.log" instead. All calls are thread-safe.
 */
#ifndef NVRAM_H
#define NVRAM_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Value of name, or NULL when it is not set. The text stays valid and
 * unchanged for the life of the process (later sets do not alter it); do not
 * free it.
 */
const char *bcm_nvram_get(const char *name);

/* Sets name (in memory). Returns 0, or -1 for a null argument, an empty
 * name, a name with "=" or a line end, a value with a line end. */
int bcm_nvram_set(const char *name, const char *value);

/* Removes name (in memory). Returns 0, or -1 for an invalid name. */
int bcm_nvram_unset(const char *name);

/* Writes nvram to its file atomically. Returns 0, or -1 on failure. */
int bcm_nvram_commit(void);

/* The board's second settings store. Journalled as "envram set NAME=VALUE".
 * Returns 0, or -1 for a null argument or a journal that cannot be written. */
int envram_set_value(const char *name, const char *value);

/* Writes the second settings store. Journalled as "envram submit FLAG".
 * Returns 0, or -1 when the journal cannot be written. */
int envram_submit(int flag);

/* Restores the flash settings (1: factory settings). Journalled as
 * "RestoreMTD FLAG". Returns 0, or -1 when the journal cannot be written. */
int RestoreMTD(int flag);

/* Switch port (0 to 4) of WAN number wan (1 to 5): WAN n sits on switch
 * port n - 1 on the host board. -1 for any other number. */
int wanid_to_sw_port(int wan);

#ifdef __cplusplus
}
#endif

#endif /* NVRAM_H */
