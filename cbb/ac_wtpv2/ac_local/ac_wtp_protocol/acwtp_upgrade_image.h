/*
 * The staged AP image and the model table's image files, shared by both
 * editions' upgrade. Any thread; the model table's rows are read as the
 * discovery thread publishes them (ap_type written last).
 */
#ifndef ACWTP_UPGRADE_IMAGE_H
#define ACWTP_UPGRADE_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include "ac_mib.h"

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

#endif /* ACWTP_UPGRADE_IMAGE_H */
