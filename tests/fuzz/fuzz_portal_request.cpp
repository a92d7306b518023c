// Fuzz target: what peers hand libmxu's portal engine. Input byte 0 picks
//  0: a portal-check record from an AP (616 bytes, zero-padded), through
//     every check and state change of both families, the white and black
//     lists and the SSID conversion of its SSID;
//  1: a portal kernel module's answer to a list or removal request;
//  2: a cloud controller's answer to a portal check.
// The rest of the input is the record, answer or datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "mxu_ap_portal.h"
#include "mxu_wifi_encode.h"
#include "portal_parse.h"
#include "scratch_root.h"

namespace {

void init_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static actest::ScratchRoot root;   // bound-MAC files land here
    ::setenv("AC_ROOT", root.dir().c_str(), 1);

    MXU_WEB_USER users[3] = {};
    const char *names[3] = {"anna", "bob", "carl"};
    const int limits[3] = {0, 2, 150};
    for (int i = 0; i < 3; ++i) {
        std::strcpy(users[i].username, names[i]);
        std::strcpy(users[i].password, "pw");
        users[i].uselimit = limits[i];
        std::strcpy(users[i].web_mac[0], "02:00:00:00:00:01");
    }
    users[1].time_flag = 1;
    std::strcpy(users[1].time, "2001-01-01 00:00");
    mxu_ap_portal_add_web_user(3, users);
    mxu_cloud_ap_portal_add_web_user(3, users);

    MXU_ACCESS_CODE_USER codes[2] = {};
    std::strcpy(codes[0].access_code, "1234");
    std::strcpy(codes[0].expire_time, "00:00");
    codes[0].use_time = 60;
    std::strcpy(codes[1].access_code, "abcd");
    std::strcpy(codes[1].expire_time, "2001-01-01 00:00");
    mxu_ap_portal_add_access_code(2, codes);
    mxu_cloud_ap_portal_add_access_code(2, codes);

    static MXU_MAC_WHITE_LIST white{};
    white.num = 2;
    std::strcpy(white.mac[0], "02:00:00:00:00:01");
    std::strcpy(white.mac[1], "aa:bb:cc:dd:ee:ff");
    mxu_init_white_mac_list(&white);
    MXU_PHONE_BLACK_LIST black{};
    black.black_num = 1;
    black.phone_num[0] = 13800138000ull;
    mxu_ap_portal_init_black_list(&black);
}

void portal_check(const uint8_t *data, size_t size)
{
    AP_PT_MSG m{};
    if (size)
        std::memcpy(&m, data, size < sizeof m ? size : sizeof m);
    const uint8_t ip[4] = {127, 0, 0, 1};
    mxu_check_white_mac(m.client_mac);
    mxu_check_black_list(&m);
    mxu_ap_portal_check_web_user(&m);
    mxu_ap_portal_check_access_code_user(&m);
    mxu_cloud_ap_portal_check_web_user(&m, ip, 5000, 1, 3);
    mxu_cloud_ap_portal_check_access_code_user(&m, ip, 5000, 1, 3);
    mxu_ap_portal_modify_web_user_state(&m);
    mxu_ap_portal_modify_access_code_user_state(&m);
    mxu_cloud_ap_portal_modify_web_user_state(&m, ip, 5000, 1, 3);
    mxu_cloud_ap_portal_modify_access_code_user_state(&m, ip, 5000, 1, 3);
    // The client leaves again, so the tables do not grow from run to run.
    for (int32_t leave : {C_WEB_AUTH_MODIFY_USER_STATE, C_ACCESS_CODE_AUTH_MODIFY_USER_STATE}) {
        m.msg_type = leave;
        mxu_ap_portal_modify_web_user_state(&m);
        mxu_ap_portal_modify_access_code_user_state(&m);
        mxu_cloud_ap_portal_modify_web_user_state(&m, ip, 5000, 1, 3);
        mxu_cloud_ap_portal_modify_access_code_user_state(&m, ip, 5000, 1, 3);
    }

    char ssid[sizeof m.ssid + 1] = {0};
    std::memcpy(ssid, m.ssid, sizeof m.ssid);
    char out[3 * sizeof ssid];
    set_cn_ssid_encode("gb2312", ssid, out);
    set_cn_ssid_encode("utf-8", ssid, out);
    is_cn_encode(ssid);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    init_once();
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 3;
    // A copy of exactly the rest, so that an over-read is a finding.
    std::vector<uint8_t> rest(data + 1, data + size);
    switch (mode) {
    case 0:
        portal_check(rest.data(), rest.size());
        break;
    case 1: {
        int count = 0;
        mxu_portal::take_kernel_answer(rest.data(), rest.size(), &count);
        break;
    }
    default:
        mxu_portal::check_recv_msg_from_ac(rest.data(), static_cast<ssize_t>(rest.size()));
        break;
    }
    return 0;
}
