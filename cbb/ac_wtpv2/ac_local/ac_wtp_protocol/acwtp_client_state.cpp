/*
 * The system-state report of a slave (see acwtp_client_state.h).
 *
 * The CPU figure is the busy share of all CPUs while the report reads the
 * port links: the aggregate "cpu" line of /proc/stat is sampled before and
 * after the 100 reads, so the figure costs no wait of its own.
 */
#include "acwtp_client_state.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ac_env.h"
#include "ac_mib.h"
#include "ac_joined_list.h"
#include "boardio.h"
#include "cfm.h"
#include "libcommon.h"
#include "mxu_sys.h"
#include "nvram.h"

namespace {

// Reads per port; with the five ports of the report this makes the 100 reads over which CPU use is
// measured.
constexpr int kLinkReads = 20;
// A longer text is cut to 8191 bytes. That is enough here, since the parsers need only the first
// line of /proc/stat and the opening lines of /proc/meminfo.
constexpr size_t kProcTextMax = 8192;

/* A kernel text (never under the root). False when it cannot be opened. */
bool read_proc(const char *path, char *buf, size_t size)
{
    FILE *f = fopen(path, "re");
    if (!f)
        return false;
    // One byte is held back for the terminator, which the parsers rely on to stop.
    const size_t n = fread(buf, 1, size - 1, f);
    buf[n] = '\0';
    fclose(f);
    return true;
}

bool cpu_sample(ac_cpu_sample *out)
{
    char text[kProcTextMax];
    if (!read_proc("/proc/stat", text, sizeof text)) {
        AC_ERR("getInfo: open file error\n");
        return false;
    }
    return ac_cpu_sample_parse(text, out);
}

/* CPU use since `before`; 0 when /proc/stat cannot be read. */
uint32_t getCpuInfo(bool have_before, const ac_cpu_sample &before)
{
    ac_cpu_sample after{};
    if (!have_before || !cpu_sample(&after))
        return 0;
    return ac_cpu_percent(before, after);
}

bool getMemInfo(long long *free_kb, long long *total)
{
    char text[kProcTextMax];
    if (!read_proc("/proc/meminfo", text, sizeof text)) {
        AC_ERR("getMemInfo: open file error\n");
        return false;
    }
    // Mind the order: the parser takes total first, this function takes free first.
    return ac_meminfo_parse(text, total, free_kb);
}

/* A store value into a 32-byte text field (cut to 31, zero-padded). */
void store_text(const char *key, uint8_t *field)
{
    char v[SYS_STATE_TEXT_LEN];
    GetValue(key, v, sizeof v);
    // Copies no terminator and no padding; both come from the memset of the whole record in
    // remote_get_sys_state_info.
    memcpy(field, v, strnlen(v, sizeof v - 1));
}

void copy_text(uint8_t *field, const char *text)
{
    memcpy(field, text, strnlen(text, SYS_STATE_TEXT_LEN - 1));
}

/* The number that follows `key` at the start of a line. */
bool meminfo_value(const char *text, const char *key, long long *out)
{
    const size_t klen = strlen(key);
    for (const char *line = text; line && *line;) {
        // The colon right after the key prevents a match on a longer name that merely begins with
        // it.
        if (strncmp(line, key, klen) == 0 && line[klen] == ':') {
            char *end = nullptr;
            const long long v = strtoll(line + klen + 1, &end, 10);
            // No digits, or a negative number, ends the search with false instead of trying later
            // lines.
            if (end == line + klen + 1 || v < 0)
                return false;
            *out = v;
            return true;
        }
        // strchr gives null on a last line without a newline, which ends the loop.
        line = strchr(line, '\n');
        if (line)
            ++line;
    }
    return false;
}

} // namespace

bool ac_cpu_sample_parse(const char *text, ac_cpu_sample *out)
{
    // The space belongs to the test: it refuses the per-CPU lines such as "cpu0".
    if (strncmp(text, "cpu ", 4) != 0)
        return false;
    /* user nice system idle iowait irq softirq steal (guest time is
     * already counted in user and nice) */
    unsigned long long v[8] = {0};
    const char *p = text + 4;
    int got = 0;
    for (; got < 8; ++got) {
        while (*p == ' ')
            ++p;
        // strtoull would skip a newline and accept a sign, so the digit test comes first and keeps
        // the parsing on this one line.
        if (*p < '0' || *p > '9')
            break;
        char *end = nullptr;
        v[got] = strtoull(p, &end, 10);
        p = end;
    }
    // Idle is the fourth counter, so fewer than four are useless. Missing later ones stay 0.
    if (got < 4)
        return false;
    // Idle plus iowait. For "cpu  100 0 50 800 50" the total is 1000, idle 850 and busy 150.
    const unsigned long long idle = v[3] + v[4];
    out->total = 0;
    for (unsigned long long x : v)
        out->total += x;
    out->busy = out->total - idle;
    return true;
}

// Works on the growth between the samples. From busy 150 of 1000 to busy 180 of 1100, it is 30 of
// 100, so 30 percent.
uint32_t ac_cpu_percent(const ac_cpu_sample &before, const ac_cpu_sample &after)
{
    unsigned long long busy = after.busy, total = after.total;
    // If the total did not grow, or busy went backwards, the subtraction would wrap round in
    // unsigned arithmetic or leave a zero divisor; the figures since boot are used instead.
    if (after.total > before.total && after.busy >= before.busy) {
        busy = after.busy - before.busy;
        total = after.total - before.total;
    }
    if (total == 0)
        return 0;
    const unsigned long long pct = busy * 100 / total;
    return static_cast<uint32_t>(pct > 100 ? 100 : pct);
}

bool ac_meminfo_parse(const char *text, long long *total, long long *free_kb)
{
    return meminfo_value(text, "MemTotal", total) && meminfo_value(text, "MemFree", free_kb);
}

// With total 1000 and free 250 the result is 75; the division rounds down.
uint32_t ac_mem_percent(long long total, long long free_kb)
{
    if (total <= 0)
        return 0;
    // Keeps the difference from going negative, which would turn into a huge unsigned percentage.
    if (free_kb > total)
        free_kb = total;
    return static_cast<uint32_t>((total - free_kb) * 100 / total);
}

int __check_all_lan_phy_link(int port)
{
    int up = 1;
    // Does not stop at the first failed read. One miss already makes the result 0, but the full
    // number of reads keeps the CPU measuring time alike for ports with and without link.
    for (int i = 0; i < kLinkReads; ++i)
        if (__GetPortLink(port) != 1)
            up = 0;
    return up;
}

// Builds the record in a cleared local and copies it out whole at the end, so unset texts are
// zeros and buf needs no alignment.
void remote_get_sys_state_info(uint8_t *buf, uint32_t *len)
{
    AC_WTP_Sys_State_Data_t st;
    memset(&st, 0, sizeof st);

    char targets[SYS_STATE_TEXT_LEN];
    GetValue("sys.targets", targets, sizeof targets);
    char version[128] = {0};
    mxu_get_product_version(targets, version);
    copy_text(st.softVersion, version);

    long long total = 0, free_kb = 0;
    if (getMemInfo(&free_kb, &total))
        st.ram_used = ac_mem_percent(total, free_kb);

    // Read before the table lock is taken, so the two AP counts may belong to slightly different
    // moments.
    const int online = wtp_online_num_count.load();
    int in_table = 0, clients = 0;
    {
        // Held only to copy the count; the lock is released before the clients are counted.
        ac_lock_guard hold(g_apconfig_mutex);
        in_table = g_acwtp_joined_ap_num;
    }
    obtain_online_client_num(&clients);
    st.apOnlineNum = static_cast<uint32_t>(online > 0 ? online : 0);
    // Ten APs in the table with 7 online give 3. If the online count is momentarily higher, the
    // result is 0 and not a wrapped number.
    st.apOutlineNum = static_cast<uint32_t>(in_table > online ? in_table - online : 0);
    st.clientNum = static_cast<uint32_t>(clients > 0 ? clients : 0);

    if (const char *mac = bcm_nvram_get("et0macaddr"))
        copy_text(st.mac, mac);
    st.runTime = static_cast<uint32_t>(get_uptime());

    store_text("lan.ip", st.ip);
    store_text("lan.mask", st.mask);
    store_text("lan.gw", st.gateway);
    store_text("lan.dns1", st.dns1);
    store_text("lan.dns2", st.dns2);

    // The port reads must stay between the two samples, since they are the interval the CPU figure
    // covers.
    ac_cpu_sample before{};
    const bool have_before = cpu_sample(&before);
    for (int i = 0; i < SYS_STATE_PORTS; ++i)
        st.port_state[i] = static_cast<uint32_t>(__check_all_lan_phy_link(i));
    st.cpu_used = getCpuInfo(have_before, before);

    memcpy(buf, &st, sizeof st);
    *len = sizeof st;
}

uint32_t remote_row_sys_state(const AC_MSG_PKT *, uint8_t *area, size_t room)
{
    AC_COLOUR("1;31", "%s[%d]GET_SYS_STATE\n", "handle_remote_get_data_req", __LINE__);
    // The filling function takes no size, so the room has to be checked here.
    if (room < sizeof(AC_WTP_Sys_State_Data_t))
        return 0;
    uint32_t len = 0;
    remote_get_sys_state_info(area, &len);
    return len;
}
