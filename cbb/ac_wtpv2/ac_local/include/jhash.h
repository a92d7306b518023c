/*
 * Bob Jenkins' 1996 lookup2 hash, word form, with a per-table seed.
 * Unsigned 32-bit arithmetic, logical shifts.
 */
#ifndef JHASH_H
#define JHASH_H

#include <stdint.h>

/* Folds one to three 32-bit words into a 32-bit hash: the shorter forms pass zero for the missing
   words to jhash_3words, which mixes all three with the seed. */
#define JHASH_GOLDEN_RATIO 0x9e3779b9u

/* Changes its arguments in place, so they must be uint32_t variables; signed ones would make the
   right shifts arithmetic. */
#define __jhash_mix(a, b, c)            \
    do {                                \
        a -= b; a -= c; a ^= (c >> 13); \
        b -= c; b -= a; b ^= (a << 8);  \
        c -= a; c -= b; c ^= (b >> 13); \
        a -= b; a -= c; a ^= (c >> 12); \
        b -= c; b -= a; b ^= (a << 16); \
        c -= a; c -= b; c ^= (b >> 5);  \
        a -= b; a -= c; a ^= (c >> 3);  \
        b -= c; b -= a; b ^= (a << 10); \
        c -= a; c -= b; c ^= (b >> 15); \
    } while (0)

static inline uint32_t jhash_3words(uint32_t a, uint32_t b, uint32_t c, uint32_t initval)
{
    /* Without these offsets, zero words with a zero seed would hash to 0. */
    a += JHASH_GOLDEN_RATIO;
    b += JHASH_GOLDEN_RATIO;
    c += initval;
    __jhash_mix(a, b, c);
    return c;
}

static inline uint32_t jhash_2words(uint32_t a, uint32_t b, uint32_t initval)
{
    return jhash_3words(a, b, 0, initval);
}

/* Gives the same hash as jhash_2words(a, 0, initval). */
static inline uint32_t jhash_1word(uint32_t a, uint32_t initval)
{
    return jhash_3words(a, 0, 0, initval);
}

#endif /* JHASH_H */
