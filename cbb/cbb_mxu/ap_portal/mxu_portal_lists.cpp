/*
 * The portal's MAC white list and phone black list, shared by both families.
 * portal_phone_lock also guards the SMS codes (mxu_public_pt_sock.cpp).
 */
#include <algorithm>
#include <cstring>
#include <mutex>

#include "mxu_ap_portal.h"
#include "mxu_export.h"
#include "portal_lists.h"
#include "portal_text.h"

namespace mxu_portal {

// Outside the unnamed namespace because the SMS code file locks it too. It is not recursive: a
// thread holding it must not call the black-list functions below.
std::mutex portal_phone_lock;

namespace {

std::mutex portal_mac_lock;
MXU_MAC_WHITE_LIST white_mac_list;
// Guarded by portal_phone_lock, not by the MAC lock above.
MXU_PHONE_BLACK_LIST ph_black_list;

} // namespace

} // namespace mxu_portal

using namespace mxu_portal;

extern "C" {

// Replaces the whole list under the lock, so a check sees the old list or the new one, not a mix.
// Null empties it.
MXU_API int mxu_init_white_mac_list(const MXU_MAC_WHITE_LIST *list)
{
    std::lock_guard<std::mutex> hold(portal_mac_lock);
    std::memset(&white_mac_list, 0, sizeof white_mac_list);
    if (list) {
        std::memcpy(&white_mac_list, list, sizeof white_mac_list);
        // mxu_check_white_mac trusts num as its loop bound, so it must fit the array; -1 becomes
        // 0, an empty list.
        white_mac_list.num = std::clamp(white_mac_list.num, 0, MXU_WHITE_MAC_NUM);
    }
    return MXU_PORTAL_OK;
}

MXU_API int mxu_check_white_mac(const char *mac)
{
    if (!mac)
        return 0;
    std::lock_guard<std::mutex> hold(portal_mac_lock);
    for (int i = 0; i < white_mac_list.num; ++i)
        if (text_eq(white_mac_list.mac[i], MXU_MAC_TEXT_LEN, mac, MXU_MAC_TEXT_LEN))
            return C_IS_MAC_WHITE;
    return 0;
}

MXU_API int mxu_ap_portal_init_black_list(const MXU_PHONE_BLACK_LIST *list)
{
    std::lock_guard<std::mutex> hold(portal_phone_lock);
    std::memset(&ph_black_list, 0, sizeof ph_black_list);
    if (list) {
        // An oversized list is cut to its first MXU_BLACK_PHONE_NUM numbers, and only the entries
        // counted are copied.
        ph_black_list.black_num = std::min<uint32_t>(list->black_num, MXU_BLACK_PHONE_NUM);
        std::memcpy(ph_black_list.phone_num, list->phone_num,
                    ph_black_list.black_num * sizeof list->phone_num[0]);
    }
    return MXU_PORTAL_OK;
}

// Only ph_num of the message is read. A null message counts as white, as does any number while the
// list is empty.
MXU_API int mxu_check_black_list(const AP_PT_MSG *msg)
{
    if (!msg)
        return PHONE_NUM_IS_WHITE;
    std::lock_guard<std::mutex> hold(portal_phone_lock);
    for (uint32_t i = 0; i < ph_black_list.black_num; ++i)
        if (ph_black_list.phone_num[i] == msg->ph_num)
            return PHONE_NUM_IS_BLACK;
    return PHONE_NUM_IS_WHITE;
}

} // extern "C"
