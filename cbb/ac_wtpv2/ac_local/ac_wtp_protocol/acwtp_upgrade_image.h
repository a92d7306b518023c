/*
 * The staged AP image and the model table's image files, shared by both
 * editions' upgrade. Any thread; the model table's rows are read as the
 * discovery thread publishes them (ap_type written last).
 */
#ifndef ACWTP_UPGRADE_IMAGE_H
#define ACWTP_UPGRADE_IMAGE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include <atomic>

#include "ac_mib.h"
#include "ac_thread_safety.h"

/* ---- Files of the staged image ---- */

/* The model type of the image staged last ("/var/cur_apimage_type"), and the
 * product id the web interface wrote ("/var/cur_apimage_product_id"): the
 * number on the first line, 0 when the file is missing or empty. */
uint16_t get_cur_image_type(void);
uint32_t get_cur_image_product_id(void);

/* The ap_type of the first model row in use with that product id; 0 after
 * "not found aptype." when none. */
uint16_t get_cur_image_ap_type_by_product_id(uint32_t product_id);

/*
 * The image file of a model row when it may be used as a path: the row's
 * image_name is "/var/" NAME "_image" with NAME a plain name (letters,
 * digits, ".", "_", "-", no ".."). Copies it into out (size n) and returns
 * true; false (out empty) for anything else, so a name learned from a peer
 * or read from the database never reaches a file call unchecked.
 */
bool ap_image_path(const uint8_t *image_name, char *out, size_t n);

/* A model row in use: its own ap_type equals its index (1..199). */
bool ap_model_row_in_use(int i);

/* ---- The sweep of unused image files (both editions) ---- */

/* When a sweep last ran; zero-initialised: it has not. Owned by one sweep. */
struct ap_image_sweep_clock {
    bool ran;
    struct timeval last;
};

/* Whether a sweep runs now: not at the first call (which only notes the
 * time) and not within gap_secs (scaled by AC_TIME_SCALE) of the last run,
 * either way; a run that is due notes the time. */
bool ap_image_sweep_due(struct ap_image_sweep_clock *clock, long gap_secs);

/*
 * One sweep: marks the model rows of the n queued AP types, then for each
 * model row: a marked row keeps its image for one more sweep, a row an order
 * marked earlier loses the mark, any other row's image file is deleted
 * ("image file not in using,delete it %s"). True while some row was in use;
 * false (after "flag_check_upgrade turn to 0,don't check") when none was.
 */
bool ap_image_sweep(const uint16_t *queued_types, size_t n);

/*
 * The sweep as each edition's housekeeping runs it (delete_upgrade_file_not_
 * using): when due (ap_image_sweep_due with gap_secs, the edition's), the
 * AP types of the groups on the upgrade queue `queue` (read under `mutex`,
 * which guards it), one ap_image_sweep, and *flag (flag_check_upgrade)
 * cleared when no row was in use.
 */
struct list_node;
void ap_image_sweep_queue(struct ap_image_sweep_clock *clock, long gap_secs, ac_mutex &mutex,
                          const struct list_node *queue, std::atomic<int> *flag) EXCLUDES(mutex);

#endif /* ACWTP_UPGRADE_IMAGE_H */
