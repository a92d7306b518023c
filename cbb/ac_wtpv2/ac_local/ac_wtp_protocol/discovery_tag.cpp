/*
 * Tag pool: tags 1..512 select APs in tagged frames. Offered by discovery,
 * released by whoever removes a joined-AP entry, so it has a lock of its
 * own (its place in the lock order: DESIGN.md).
 */
#include "thread_discovery_handle.h"

ac_mutex g_tag_mutex;
uint8_t tag_record[AP_TAG_MAX];

int offer_tag(void)
{
    ac_lock_guard hold(g_tag_mutex);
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
    ac_lock_guard hold(g_tag_mutex);
    tag_record[tag - 1] = 0;
    return 1;
}
