/*
 * File operations of the portal store on appliance paths (each put under
 * the root once, here): copying a directory's files, removing an ad's files
 * by its time id, writing a one-line file. File-system calls only, never a
 * shell, so no name reaches a command line.
 */
#ifndef PORTAL_FILES_H
#define PORTAL_FILES_H

#include <stddef.h>

/* Whether `name` carries `time_id` as a whole run of digits: an occurrence
 * with no digit right before or after it. */
bool portal_name_has_time_id(const char *name, const char *time_id);

/* Removes every entry of directory `dir` whose name carries `time_id` (see
 * above); a directory with its contents, a link as itself. Returns the
 * entries removed. */
int portal_remove_by_time_id(const char *dir, const char *time_id);

/* Copies every regular file of `src` into `dst`, replacing files there.
 * Returns the files copied, -1 when `src` cannot be read. */
int portal_copy_dir_files(const char *src, const char *dst);

/* Replaces `path` with `text`. 0, or -1. */
int portal_write_file(const char *path, const char *text);

#endif /* PORTAL_FILES_H */
