/*
 * libmxu's own definitions of the symbols a loading program may provide: the
 * AP-protocol sequence counter, the SQL quoting, the firmware type and the
 * kernel module's client records. Kept in a file of their own and exported
 * with default visibility, so every use elsewhere in the library goes through
 * the dynamic symbol table and reaches the program's definition when it has
 * one (in apmgrd the AP protocol, the AC link and the portal notices then
 * share one counter).
 */
#include <atomic>
#include <cstdint>

#include "mxu_export.h"
#include "mxu_interpose.h"

namespace {

std::atomic<uint32_t> g_seq_num{0};

} // namespace

extern "C" {

MXU_INTERPOSABLE int fw_type = 0;
MXU_INTERPOSABLE MXU_PORTAL_INFO *portal_info = nullptr;

MXU_INTERPOSABLE int get_seq_num(void)
{
    uint32_t cur = g_seq_num.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = cur == 255 ? 0 : cur + 1;
    } while (!g_seq_num.compare_exchange_weak(cur, next, std::memory_order_relaxed));
    return static_cast<int>(next);
}

MXU_INTERPOSABLE char *encode_sql_ssid(const char *text, int len, char *out)
{
    if (!text || !out || len <= 0)
        return nullptr;
    char *p = out;
    for (int i = 0; i < len; i++) {
        *p++ = text[i];
        if (text[i] == '\'')
            *p++ = '\'';
    }
    return out;
}

} // extern "C"
