/*
 * Tag pool: tags 1..512 select APs in tagged frames. Offered by discovery,
 * released by whoever removes a joined-AP entry, so it has a lock of its
 * own; that lock is innermost (taken with g_apjioned_mutex held).
 */
#include <mutex>

#include "thread_discovery_handle.h"

uint8_t tag_record[AP_TAG_MAX];

namespace {
std::mutex g_tag_mutex;
} // namespace

int offer_tag(void)
{
    std::lock_guard<std::mutex> hold(g_tag_mutex);
    for (int i = 0; i < AP_TAG_MAX; i++) {
        if (tag_record[i] == 0) {
            tag_record[i] = 1;
            return i + 1;
        }
    }
    return -1;
}

int release_tag(int tag)
{
    if (tag < AP_TAG_MIN || tag > AP_TAG_MAX)
        return 0;
    std::lock_guard<std::mutex> hold(g_tag_mutex);
    tag_record[tag - 1] = 0;
    return 1;
}
