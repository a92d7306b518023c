/*
 * Control-socket handler of SET_AP_UPGRADE_REQ (9): stages the uploaded AP
 * image ("/var/apimage", product id in "/var/cur_apimage_product_id") under
 * its model's image file name and hands the order to the engine.
 */
#ifndef CGI_UPGRADE_H
#define CGI_UPGRADE_H

#include <stdint.h>

#include "cgi_socket_handle.h"

/* Result flags of the 24-byte reply (type 9, a u32 after the header). */
#define UPGRADE_FLAG_BUSY 1u      /* an upgrade of this AP type is in progress */
#define UPGRADE_FLAG_BAD_IMAGE 2u /* the image check failed */
#define UPGRADE_FLAG_NO_MODEL 4u  /* no model row has the image's product id */

/*
 * Answers the client itself (24 bytes, flags 0 when the image was staged),
 * removes the upload, and on flags 0 queues the request for the engine.
 * 0 when the order was handed over; 255 when refused; otherwise the
 * hand-over's error.
 */
int set_ap_upgrade(int fd, const AC_MSG_PKT *req);

/* Size of the image-name buffer of check_ap_upgrade. */
#define UPGRADE_IMAGE_NAME_LEN 64

/*
 * The check of an upgrade order relayed by a master AC (data: ap_num MACs,
 * the image size u32, the product id u32). Writes the 4-byte flag word to
 * buf (1: refused, the size is 0 or an image download runs; 0: accepted)
 * and 4 to *len; when accepted, writes the model's type to
 * "/var/cur_apimage_type" and its image file name to image_name
 * (UPGRADE_IMAGE_NAME_LEN bytes; empty when the model has no usable name,
 * so nothing is fetched). 0, or 255 when the announced size is 0.
 */
int check_ap_upgrade(const AC_MSG_PKT *req, uint8_t *buf, int *len, char *image_name);

#endif /* CGI_UPGRADE_H */
