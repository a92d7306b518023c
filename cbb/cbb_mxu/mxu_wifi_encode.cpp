/*
 * SSID text conversion between UTF-8 and GB2312, and the guess of which of
 * the two a text is in. The forward table (sorted by code point) is
 * generated at build time; the reverse table (sorted by GB2312 code) is made
 * once per process, on the first GB2312-to-UTF-8 lookup.
 */
#include "mxu_wifi_encode.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "mxu_export.h"

// Both lookups rest on this table: search_gb2312_key halves it directly, so its entries must
// ascend by code point, and fill_reverse copies it for the other direction. A generated list
// shorter than MXU_GB2_TBL_NUM would leave zero entries at the end and break that order.
extern "C" MXU_API const UNICODE_GB2 unicode_gb2_tbl[MXU_GB2_TBL_NUM] = {
#include "unicode_gb2_tbl.inc"
};

namespace {

constexpr size_t kSortRoom = 8000;
constexpr size_t kFirstCut = 32;      // bytes copied when nothing is converted
constexpr unsigned kMiddleCode = 0xD2F0;

struct gb_unicode {
    uint16_t gb2312;
    uint16_t unicode;
};

// Holds the pairs turned round. Only the first MXU_GB2_TBL_NUM of the 8000 places are filled,
// sorted and searched. Readers must pass through ensure_sorted first; after that nothing writes to
// the array.
gb_unicode temp_gb2_sort_Tbl[kSortRoom];
bool g_tbl_sort_by_gb = false;
std::once_flag g_sort_once;

// Counts the leading one bits: 0x41 gives 0, 0xC3 gives 2, 0xE4 gives 3, a continuation byte such
// as 0x80 gives 1 and 0xFF gives 8. utf8_2_gb2312 rejects 1, 7 and 8 as sequence starts.
int GetUtf8ByteNumForWord(unsigned char byte)
{
    int n = 0;
    while (n < 8 && (byte & (0x80u >> n)))
        ++n;
    return n;
}

void fill_reverse()
{
    for (size_t i = 0; i < MXU_GB2_TBL_NUM; ++i)
        temp_gb2_sort_Tbl[i] = {unicode_gb2_tbl[i].gb2312, unicode_gb2_tbl[i].unicode};
}

// Quicksort with the first element of each range as pivot. Recursion goes
// into the smaller side only, so the stack stays shallow on any input.
void qk_sort(gb_unicode *a, long lo, long hi)
{
    while (lo < hi) {
        const uint16_t pivot = a[lo].gb2312;
        long i = lo, j = hi + 1;
        for (;;) {
            // The upward scan needs the bound, since a pivot that is the largest code would let it
            // run past hi. The downward scan needs none: a[lo] is the pivot itself and stops it.
            do
                ++i;
            while (i <= hi && a[i].gb2312 < pivot);
            do
                --j;
            while (a[j].gb2312 > pivot);
            if (i >= j)
                break;
            std::swap(a[i], a[j]);
        }
        // j now marks the last element not above the pivot, so this swap puts the pivot in its
        // final place and both remaining ranges leave it out.
        std::swap(a[lo], a[j]);
        // The side handed to the recursive call is at most half the range, so 6975 entries nest
        // about 13 calls deep at worst; the loop carries on with the larger side.
        if (j - lo < hi - j) {
            qk_sort(a, lo, j - 1);
            lo = j + 1;
        } else {
            qk_sort(a, j + 1, hi);
            hi = j - 1;
        }
    }
}

void sort_by_gb2312()
{
    fill_reverse();
    // The middle code first, so that the first split is even.
    for (size_t i = 0; i < MXU_GB2_TBL_NUM; ++i) {
        if (temp_gb2_sort_Tbl[i].gb2312 == kMiddleCode) {
            std::swap(temp_gb2_sort_Tbl[0], temp_gb2_sort_Tbl[i]);
            break;
        }
    }
    std::printf("Using Quick Sort.\n");
    qk_sort(temp_gb2_sort_Tbl, 0, static_cast<long>(MXU_GB2_TBL_NUM) - 1);
    g_tbl_sort_by_gb = true;
}

void ensure_sorted()
{
    // Threads that arrive during the first sort wait here until it has finished, so no lookup sees
    // a half-sorted table.
    std::call_once(g_sort_once, sort_by_gb2312);
}

// Code point -> GB2312 code, 0 when not in the table.
unsigned search_gb2312_key(unsigned unicode)
{
    long lo = 0, hi = static_cast<long>(MXU_GB2_TBL_NUM) - 1;
    while (lo <= hi) {
        const long mid = (lo + hi) / 2;
        const unsigned k = unicode_gb2_tbl[mid].unicode;
        if (k == unicode)
            return unicode_gb2_tbl[mid].gb2312;
        if (k < unicode)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

// GB2312 code -> code point, 0 when not in the table.
unsigned search_unicode_key(unsigned gb)
{
    ensure_sorted();
    long lo = 0, hi = static_cast<long>(MXU_GB2_TBL_NUM) - 1;
    while (lo <= hi) {
        const long mid = (lo + hi) / 2;
        const unsigned k = temp_gb2_sort_Tbl[mid].gb2312;
        if (k == gb)
            return temp_gb2_sort_Tbl[mid].unicode;
        if (k < gb)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

// Tells whether two bytes can form a GB2312 pair by range alone: D6 D0 passes, 96 87 fails on its
// lead byte. A pair that passes may still be absent from the table.
bool get_gb2312(unsigned char lead, unsigned char trail)
{
    return lead >= 0xA1 && lead <= 0xF7 && trail >= 0xA1 && trail <= 0xFE;
}

// Returns false on a conversion error; dst is terminated either way.
bool utf8_2_gb2312(const unsigned char *in, size_t len, unsigned char *out)
{
    // Input and output advance separately. Each step writes no more bytes than it reads, so the
    // result never outgrows the input and strlen + 1 bytes are enough.
    size_t i = 0, o = 0;
    bool ok = true;
    while (i < len) {
        const int n = GetUtf8ByteNumForWord(in[i]);
        if (n == 0) {
            out[o++] = in[i++];
        } else if (n == 2) {
            if (i + 1 >= len) {
                ok = false;
                break;
            }
            const unsigned char b0 = in[i], b1 = in[i + 1];
            // These two signs are mapped by hand, because only three-byte sequences go through the
            // table. Other two-byte sequences are passed on unchanged.
            if (b0 == 0xC3 && b1 == 0x97) {
                out[o] = 0xA1, out[o + 1] = 0xC1;
            } else if (b0 == 0xC2 && b1 == 0xB7) {
                out[o] = 0xA1, out[o + 1] = 0xA4;
            } else {
                out[o] = b0, out[o + 1] = b1;
            }
            i += 2, o += 2;
        } else if (n == 3) {
            if (i + 2 >= len) {
                ok = false;
                break;
            }
            // Joins 4, 6 and 6 payload bits: E4 B8 AD gives 0x4000 + 0xE00 + 0x2D = 0x4E2D. The
            // continuation bytes are masked without a check of their top bits.
            const unsigned u = (in[i] & 0x0Fu) << 12 | (in[i + 1] & 0x3Fu) << 6 | (in[i + 2] & 0x3Fu);
            const unsigned gb = search_gb2312_key(u);
            if (gb == 0) {
                ok = false;
                break;
            }
            out[o] = static_cast<unsigned char>(gb >> 8);
            out[o + 1] = static_cast<unsigned char>(gb & 0xFF);
            i += 3, o += 2;
        } else if (n >= 4 && n <= 6) {
            break;   // no GB2312 form: the text ends here
        } else {
            ok = false;
            break;
        }
    }
    out[o] = 0;
    return ok;
}

bool gb2312_2_utf8(const unsigned char *in, size_t len, unsigned char *out)
{
    size_t i = 0, o = 0;
    while (i < len) {
        // A high byte without a valid partner, such as one at the very end, is copied as a single
        // byte like ASCII and does not count as an error. Testing i + 1 first keeps the read
        // inside the text.
        if (i + 1 < len && get_gb2312(in[i], in[i + 1])) {
            const unsigned g = static_cast<unsigned>(in[i]) << 8 | in[i + 1];
            i += 2;
            // The same two signs as in utf8_2_gb2312, mapped back to their two-byte forms before
            // the table is asked.
            if (g == 0xA1C1) {
                out[o++] = 0xC3, out[o++] = 0x97;
            } else if (g == 0xA1A4) {
                out[o++] = 0xC2, out[o++] = 0xB7;
            } else {
                const unsigned u = search_unicode_key(g);
                if (u == 0) {
                    out[o] = 0;
                    return false;
                }
                // Two input bytes become three here, the only step that lengthens the text; 0x4E2D
                // is written as E4 B8 AD.
                out[o++] = static_cast<unsigned char>(0xE0 | (u >> 12));
                out[o++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
                out[o++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            }
        } else {
            out[o++] = in[i++];
        }
    }
    out[o] = 0;
    return true;
}

// Writes at most 33 bytes with the terminator, which is why dst needs that much room even for a
// short text. memmove allows the two buffers to overlap.
void copy_first_cut(const char *text, char *dst)
{
    const size_t n = strnlen(text, kFirstCut);
    std::memmove(dst, text, n);
    dst[n] = 0;
}

} // namespace

extern "C" MXU_API void init_gb2312_sort_enty(void)
{
    // Fills and sorts once; a second fill would undo the sort under readers.
    ensure_sorted();
}

extern "C" MXU_API char *set_cn_ssid_encode(const char *target, const char *text, char *dst)
{
    // With a null argument dst is handed back untouched, so it may be null or still hold its
    // earlier content.
    if (!target || !text || !dst)
        return dst;
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    auto *out = reinterpret_cast<unsigned char *>(dst);
    const size_t len = std::strlen(text);
    bool ok;
    if (std::strcmp(target, "gb2312") == 0) {
        ok = utf8_2_gb2312(in, len, out);
    } else if (std::strcmp(target, "utf-8") == 0) {
        ok = gb2312_2_utf8(in, len, out);
    } else {
        copy_first_cut(text, dst);
        return dst;
    }
    // The converters may have left a partial result in dst; the copy replaces it from the start,
    // so a caller gets no half-converted text.
    if (!ok) {
        std::printf("cn ssid encode error occur!\n");
        copy_first_cut(text, dst);
    }
    return dst;
}

extern "C" MXU_API int is_cn_encode(const char *text)
{
    if (!text)
        return 0;
    // Only high bytes are gathered, so ASCII between them does not disturb the grouping, and the
    // guess rests on the first 32 of them.
    unsigned char high[32];
    int count = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p && count < 32; ++p)
        if (*p >= 0x80)
            high[count++] = *p;
    if (count == 0)
        return 0;

    // Each score counts the groups that do not fit, so 0 is a perfect match; -1 means the byte
    // count does not divide into such groups. E4 B8 AD E6 96 87 scores gb_w 1 (96 87 fails) and
    // utf_w 0, so the answer is 2.
    int gb_w = -1, utf_w = -1;
    if (count % 2 == 0) {
        int match = 0;
        for (int j = 0; j + 1 < count; j += 2)
            if (get_gb2312(high[j], high[j + 1]))
                ++match;
        gb_w = count / 2 - match;
    }
    if (count % 3 == 0) {
        int match = 0;
        for (int j = 0; j + 2 < count; j += 3)
            if (high[j] >= 0xE0 && high[j] <= 0xEF && high[j + 1] >= 0x80 && high[j + 1] <= 0xBF &&
                high[j + 2] >= 0x80 && high[j + 2] <= 0xBF)
                ++match;
        utf_w = count / 3 - match;
    }
    // When one test could not run, a perfect score in the other decides. Otherwise -1 joins the
    // comparison below: four bytes with one bad pair give 1 against -1 and so 2, while five bytes
    // give -1 twice and so 0.
    if (gb_w == -1 || utf_w == -1) {
        if (utf_w == 0)
            return 2;
        if (gb_w == 0)
            return 1;
    }
    if (gb_w > utf_w)
        return 2;
    if (gb_w < utf_w)
        return 1;
    return 0;
}
