/*
 * libmxu's SSID text conversion between UTF-8 and GB2312, and the guess of
 * which of the two a text is in. Thread-safe; nothing allocates.
 */
#ifndef MXU_WIFI_ENCODE_H
#define MXU_WIFI_ENCODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One pair of the mapping: Unicode code point, GB2312 code (lead byte high). */
typedef struct unicode_gb2 {
    uint16_t unicode;
    uint16_t gb2312;
} UNICODE_GB2;

#define MXU_GB2_TBL_NUM 6975

/* The mapping sorted by code point, generated at build time. */
extern const UNICODE_GB2 unicode_gb2_tbl[MXU_GB2_TBL_NUM];

/*
 * Converts text (read up to its terminator) into dst and returns dst.
 * target "gb2312": UTF-8 to GB2312 (dst holds strlen + 1 and at least 33);
 * target "utf-8": GB2312 to UTF-8 (dst holds 1.5 x strlen + 1, at least 33);
 * any other target, or a conversion error (after the line
 * "cn ssid encode error occur!"): the first 32 bytes of text, terminated.
 */
char *set_cn_ssid_encode(const char *target, const char *text, char *dst);

/* 0 no high byte or undecided, 1 looks like GB2312, 2 looks like UTF-8. */
int is_cn_encode(const char *text);

/* Fills the reverse table (GB2312 code first) in the forward table's order;
 * the conversions build and sort it themselves on first use. */
void init_gb2312_sort_enty(void);

#ifdef __cplusplus
}
#endif

#endif /* MXU_WIFI_ENCODE_H */
