/*
 * Stand-ins for the cloud AP firmware upgrade, not built yet: no upgrade is
 * ever queued or run, no image is staged. Weak, and linked only into
 * apcloudd. The issue that builds the cloud upgrade deletes this file.
 */
#include "acwtp.h"
#include "acwtp_upgrade.h"
#include "cloud_manage.h"

__attribute__((weak)) std::atomic<int> flag_check_upgrade{0};

__attribute__((weak)) int creat_ap_upgrade_thread(void)
{
    return 1;
}

__attribute__((weak)) int manage_upgrade_pkt(const uint8_t *, const uint8_t *, uint16_t, const CLOUD_AP_UDP_PKT *)
{
    return AC_RET_OK;
}

__attribute__((weak)) int manage_upgrade_resp(const uint8_t *, const uint8_t *, uint16_t, const CLOUD_AP_UDP_PKT *)
{
    return AC_RET_OK;
}

__attribute__((weak)) int list_del_upgrade_mac(const uint8_t *, uint16_t)
{
    return AC_RET_OK;
}

__attribute__((weak)) int check_ap_type_upgrading(uint16_t)
{
    return 0;
}

__attribute__((weak)) int delete_upgrade_file_not_using(void)
{
    return AC_RET_OK;
}

__attribute__((weak)) uint32_t get_cur_image_product_id(void)
{
    return 0;
}

__attribute__((weak)) uint16_t get_cur_image_ap_type_by_product_id(uint32_t)
{
    return 0;
}

__attribute__((weak)) bool ap_image_path(const uint8_t *, char *, size_t)
{
    return false;
}
