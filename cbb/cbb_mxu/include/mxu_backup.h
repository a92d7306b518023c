/*
 * libmxu's configuration backup and policy export: the backup file
 * "/etc/tmp.cfg" joins the platform's public and URL settings and seven
 * policy tables of the policy database, each section closed by an end
 * marker line; a restore splits it back, reloads the tables and has the
 * platform take the settings over.
 *
 * The backup and the export files hold Wi-Fi keys and passwords in clear:
 * they are created with mode 0600, and the export files are removed once
 * copied or imported.
 */
#ifndef MXU_BACKUP_H
#define MXU_BACKUP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Builds "/etc/tmp.cfg" and puts that path into dest (at least 13 bytes).
 * 0; 1001 for a null dest; 255 when the backup file cannot be written. */
int mxu_sys_cfg_download(char *dest);

/* Restores a backup held in data (size bytes): 0 when restored; -1 when the
 * text lacks one of the nine end markers or holds them out of order (nothing
 * is written then), or when a section file cannot be created. */
int mxu_sys_cfg_upload(const char *data, int size);

/* Writes the seven policy export files; 0, or 255 when the database cannot
 * be opened or a select fails (the later tables are not exported). */
int download_ac_policy(void);

/* Reloads the seven tables from the export files; 255 when the database
 * cannot be opened, else 0. Each table is replaced whole or not at all: a
 * table whose file cannot be read or whose rows do not go in keeps its
 * previous rows. */
int upload_ac_policy(void);

/* SQLite row callbacks of the export (context unused): each appends one
 * row line to its kind's export file; 0, or -1 when the file fails. */
int wl_basic_policy_callback(void *ctx, int ncol, char **values, char **names);
int wl_rf_policy_callback(void *ctx, int ncol, char **values, char **names);
int qvlan_policy_callback(void *ctx, int ncol, char **values, char **names);
int reboot_policy_callback(void *ctx, int ncol, char **values, char **names);
int alarm_policy_callback(void *ctx, int ncol, char **values, char **names);
int password_policy_callback(void *ctx, int ncol, char **values, char **names);
int wl_deploy_policy_callback(void *ctx, int ncol, char **values, char **names);

#ifdef __cplusplus
}
#endif

#endif /* MXU_BACKUP_H */
