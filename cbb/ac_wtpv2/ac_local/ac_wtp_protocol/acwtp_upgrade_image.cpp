/*
 * The staged AP image and the model table's image files, shared by both
 * editions' upgrade: which model the staged image is for, and which model
 * rows name an image file that may be used as a path.
 */
#include "acwtp_upgrade_image.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "ac_env.h"
#include "acwtp.h"
#include "acwtp_upgrade.h"

namespace {

// Reads the staged image's numbers from two small files and, over several sweeps, deletes model
// image files that no queued upgrade needs. Housekeeping enters at ap_image_sweep_queue, which
// asks ap_image_sweep_due whether to run, copies the queued types and hands them to
// ap_image_sweep. Deletion needs both ap_model_row_in_use and ap_image_path to agree. Marks that
// carry over between sweeps live in g_ap_product, the time in the caller's clock.
constexpr const char *kCurTypeFile = "/var/cur_apimage_type";
constexpr const char *kCurProductFile = "/var/cur_apimage_product_id";

bool plain_char(char c)
{
    // No '/' here, so a name that passes cannot lead into another directory.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

/* The first number of a file's first line (at most 31 characters read); 0
 * when the file is missing or empty. */
unsigned long read_number_file(const char *path)
{
    char full[512];
    if (ac_path(full, sizeof full, path) != 0)
        return 0;
    FILE *fp = fopen(full, "r");
    if (!fp)
        return 0;
    char line[32] = {0};
    if (!fgets(line, sizeof line, fp))
        line[0] = '\0';
    fclose(fp);
    // Text that does not start with a number also gives 0, just like a missing file.
    return strtoul(line, nullptr, 10);
}

} // namespace

bool ap_model_row_in_use(int i)
{
    if (i <= 0 || i >= AP_PRODUCT_MAX)
        return false;
    // Pairs with the writer storing ap_type last: once it reads as i, the row's other fields are
    // visible too.
    uint16_t t = __atomic_load_n(&g_ap_product[i].ap_type, __ATOMIC_ACQUIRE);
    return t != 0 && t == i;
}

uint16_t get_cur_image_type(void)
{
    return static_cast<uint16_t>(read_number_file(kCurTypeFile));
}

uint32_t get_cur_image_product_id(void)
{
    const uint32_t id = static_cast<uint32_t>(read_number_file(kCurProductFile));
    // The file holds decimal text but this line prints hex: 26 in the file shows as 1a.
    AC_DBG("cur image product id:%02x\n", id);
    return id;
}

uint16_t get_cur_image_ap_type_by_product_id(uint32_t product_id)
{
    for (int i = 0; i < AP_PRODUCT_MAX; i++) {
        if (ap_model_row_in_use(i) && g_ap_product[i].product_id == product_id)
            return g_ap_product[i].ap_type;
    }
    AC_ERR("not found aptype.\n");
    return 0;
}

bool ap_image_path(const uint8_t *image_name, char *out, size_t n)
{
    if (out && n)
        out[0] = '\0';
    if (!image_name || !out)
        return false;
    constexpr std::string_view head = "/var/", tail = "_image";
    // image_name may fill its field without a terminator, so the scan is bounded and a full field
    // is refused; len must also leave room in out for the NUL.
    const size_t len = strnlen(reinterpret_cast<const char *>(image_name), sizeof(PRODUCT_AP::image_name));
    if (len >= sizeof(PRODUCT_AP::image_name) || len >= n)
        return false;
    std::string_view p(reinterpret_cast<const char *>(image_name), len);
    // NAME needs at least one character: "/var/_image" is 11 long and refused, "/var/a_image" is
    // 12 and goes on.
    if (p.size() <= head.size() + tail.size() || p.substr(0, head.size()) != head ||
        p.substr(p.size() - tail.size()) != tail)
        return false;
    std::string_view name = p.substr(head.size(), p.size() - head.size() - tail.size());
    for (char c : name)
        if (!plain_char(c))
            return false;
    if (name.find("..") != std::string_view::npos)
        return false;
    memcpy(out, p.data(), len);
    out[len] = '\0';
    return true;
}

bool ap_image_sweep_due(struct ap_image_sweep_clock *clock, long gap_secs)
{
    struct timeval now;
    if (!clock || ac_gettimeofday(&now) != 0)
        return false;
    long gap_s = 0, gap_us = 0;
    ac_scale_delay(gap_secs, 0, &gap_s, &gap_us);
    const long long gap = gap_s * 1000000LL + gap_us;
    const long long since =
        (now.tv_sec - clock->last.tv_sec) * 1000000LL + (now.tv_usec - clock->last.tv_usec);
    // Both bounds count: with a gap of 60 s, exactly 60 s is still too early, while a clock set
    // back by 61 s runs the sweep instead of blocking it until time catches up.
    if (clock->ran && since <= gap && since >= -gap)
        return false;
    const bool first = !clock->ran;
    clock->ran = true;
    clock->last = now;
    return !first;
}

bool ap_image_sweep(const uint16_t *queued_types, size_t n)
{
    // Type 0 is skipped because free rows hold 0 and would all be marked.
    for (size_t k = 0; k < n; k++)
        for (int i = 0; i < AP_PRODUCT_MAX; i++)
            if (queued_types[k] != 0 && g_ap_product[i].ap_type == queued_types[k])
                __atomic_store_n(&g_ap_product[i].checked_image_file_using, 1, __ATOMIC_RELAXED);

    bool in_use = false;
    for (int i = 0; i < AP_PRODUCT_MAX; i++) {
        PRODUCT_AP &row = g_ap_product[i];
        if (row.ap_type == 0)
            continue;
        char image[sizeof(row.image_name)];
        const bool usable = ap_model_row_in_use(i) && ap_image_path(row.image_name, image, sizeof image);
        // Two flags make the delay. Queued at sweep 1: checked moves into flag. Gone at sweep 2:
        // flag drops to 0, file kept. Sweep 3: both are 0 and the file goes.
        if (__atomic_load_n(&row.checked_image_file_using, __ATOMIC_RELAXED)) {
            __atomic_store_n(&row.flag_image_file_using, 1, __ATOMIC_RELAXED);
            __atomic_store_n(&row.checked_image_file_using, 0, __ATOMIC_RELAXED);
            in_use = true;
        } else if (__atomic_load_n(&row.flag_image_file_using, __ATOMIC_RELAXED)) {
            printf("image file flag turn to 0 image:%s\n", usable ? image : "");
            __atomic_store_n(&row.flag_image_file_using, 0, __ATOMIC_RELAXED);
            // Still counts as in use, or the caller would clear its flag before the sweep that
            // deletes the file.
            in_use = true;
        } else if (usable) {
            const std::string full = ac_path(image);
            if (!full.empty() && access(full.c_str(), F_OK) == 0) {
                printf("image file not in using,delete it %s\n", image);
                if (unlink(full.c_str()) != 0)
                    AC_ERR("cannot delete %s: %s\n", image, strerror(errno));
            }
        }
    }
    if (!in_use)
        printf("flag_check_upgrade turn to 0,don't check\n");
    return in_use;
}

void ap_image_sweep_queue(struct ap_image_sweep_clock *clock, long gap_secs, ac_mutex &mutex,
                          const struct list_node *queue, std::atomic<int> *flag)
{
    if (!ap_image_sweep_due(clock, gap_secs))
        return;
    std::vector<uint16_t> types;
    {
        // Held just for the copy, so the sweep's file calls do not run under the queue's mutex.
        ac_lock_guard hold(mutex);
        for (const struct list_node *pos = queue->next; pos != queue; pos = pos->next)
            types.push_back(list_entry(pos, ACWTP_UPGRADE_QUEUE, list)->ap_type);
    }
    if (!ap_image_sweep(types.data(), types.size()) && flag)
        *flag = 0;
}
