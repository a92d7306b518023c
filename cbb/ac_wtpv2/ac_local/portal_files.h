/*
 * File operations of the portal store on appliance paths (each put under
 * the root once, here): copying a directory's files, removing an ad's files
 * by its time id, writing, copying and removing one file. File-system calls only, never a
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

/* The functions below write by a temporary file renamed over the target,
 * so a file is replaced whole or left as it was. */

/* Replaces `path` with `text`. 0, or -1. */
int portal_write_file(const char *path, const char *text);

/* Replaces `path` with `len` bytes of `data`. 0, or -1. */
int portal_write_data(const char *path, const void *data, size_t len);

/* Replaces `dst` with a copy of the regular file `src` (a link is not
 * followed). 0, or -1. */
int portal_copy_file(const char *src, const char *dst);

/* Removes the file `path`; 0 also when there was none, else -1. */
int portal_remove_file(const char *path);

#endif /* PORTAL_FILES_H */
