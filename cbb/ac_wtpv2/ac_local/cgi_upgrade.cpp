/*
 * Staging of an uploaded AP image for the web interface's upgrade order
 * (SET_AP_UPGRADE_REQ): the image is checked and kept under its model's
 * image file name, the model type is written for the engine, the client
 * gets a 24-byte reply with result flags, and an accepted order goes to the
 * engine, which upgrades the named APs. And the check of the same order
 * relayed by a master AC, whose image is then fetched into the model's file.
 *
 * The files are handled with plain file calls; the model's file name comes
 * only from a model row whose name is a plain name (ap_image_path).
 */
#include "cgi_upgrade.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ac_env.h"
#include "ac_mib.h"
#include "acwtp.h"
#include "acwtp_msg.h"
#include "acwtp_upgrade.h"
#include "acwtp_client_fetch.h"
#include "cgi_dispatch.h"
#include "config_ap_type.h"
#include "libcommon.h"

namespace {

constexpr const char *kUpload = "/var/apimage";
constexpr const char *kCurTypeFile = "/var/cur_apimage_type";

/* The reply: a header with the request's own code, then the flags. */
constexpr size_t kReplyLen = AC_MSG_HDR_LEN + sizeof(uint32_t);

/* The first model row in use with that product id whose image file name
 * may be used; -1 when there is none. */
int row_of_product(uint32_t product_id, char *image, size_t n)
{
    for (int i = 0; i < AP_PRODUCT_MAX; i++) {
        const PRODUCT_AP &row = g_ap_product[i];
        if (row.ap_type == 0 || row.ap_type != i || row.product_id != product_id)
            continue;
        if (ap_image_path(row.image_name, image, n))
            return i;
        AC_ERR("model %d: image file name is not a plain name\n", i);
    }
    return -1;
}

bool remove_file(const char *path)
{
    const std::string full = ac_path(path);
    if (full.empty())
        return false;
    if (unlink(full.c_str()) != 0 && errno != ENOENT) {
        AC_ERR("cannot remove %s: %s\n", path, strerror(errno));
        return false;
    }
    return true;
}

bool link_file(const char *from, const char *to)
{
    const std::string a = ac_path(from), b = ac_path(to);
    if (a.empty() || b.empty() || link(a.c_str(), b.c_str()) != 0) {
        AC_ERR("cannot link %s to %s: %s\n", from, to, strerror(errno));
        return false;
    }
    return true;
}

/* The model type as decimal text, with or without a line end. */
bool write_type_file(uint16_t ap_type, bool line_end = true)
{
    const std::string full = ac_path(kCurTypeFile);
    FILE *fp = full.empty() ? nullptr : fopen(full.c_str(), "w");
    if (!fp) {
        AC_ERR("cannot write %s: %s\n", kCurTypeFile, strerror(errno));
        return false;
    }
    fprintf(fp, line_end ? "%d\n" : "%d", ap_type);
    return fclose(fp) == 0;
}

/* A u32 of the request's data at `off`, 0 where the data ends before it. */
uint32_t data_u32(const AC_MSG_PKT *req, size_t off)
{
    const int32_t have = req->msg_data_len > 0 ? req->msg_data_len : 0;
    uint32_t v = 0;
    if (off + sizeof v <= static_cast<size_t>(have))
        memcpy(&v, req->data + off, sizeof v);
    return v;
}

/* Stages the upload under the model's name and checks it: the flags. An
 * image that fails its check does not stay under the model's name. */
uint32_t stage(uint32_t product_id)
{
    char image[sizeof(PRODUCT_AP::image_name)];
    const int i = row_of_product(product_id, image, sizeof image);
    if (i < 0) {
        AC_ERR("No find this ap product id:%02x", product_id);
        return UPGRADE_FLAG_NO_MODEL;
    }
    const PRODUCT_AP &row = g_ap_product[i];
    remove_file(image);
    const bool linked = link_file(kUpload, image);
    write_type_file(row.ap_type);
    int type = 0;
    if (linked && check_ap_fw(kUpload, &type, row.flag_old_crc) >= 0)
        return 0;
    AC_ERR("image file error\n");
    remove_file(image);
    return UPGRADE_FLAG_BAD_IMAGE;
}

} // namespace

int set_ap_upgrade(int fd, const AC_MSG_PKT *req)
{
    if (!req)
        return AC_RET_ERROR;
    AC_MSG_PKT head;
    memset(&head, 0, sizeof head);
    head.ac_msg_type = SET_AP_UPGRADE_REQ;
    head.msg_data_len = sizeof(uint32_t);
#ifdef AC_CLOUD_EDITION
    /* The cloud edition sweeps unused images before each order. */
    delete_upgrade_file_not_using();
#endif

    const uint32_t product_id = get_cur_image_product_id();
    const uint16_t ap_type = get_cur_image_ap_type_by_product_id(product_id);
    uint32_t flags = 0;
    if (check_ap_type_upgrading(ap_type)) {
        AC_ERR("apty:%02x is in upgrading", ap_type);
        flags |= UPGRADE_FLAG_BUSY;
    }
    if (flags == 0)
        flags = stage(product_id);
    uint8_t reply[kReplyLen];
    memcpy(reply, &head, AC_MSG_HDR_LEN);
    memcpy(reply + AC_MSG_HDR_LEN, &flags, sizeof flags);
    acmsg_sendto_cgi(fd, reply, sizeof reply);
    // The staged hard link keeps the image.
    remove_file(kUpload);

    if (flags != 0) {
        AC_ERR("flag:%02x\n", flags);
        return AC_RET_ERROR;
    }
    return acwtp_msg_assem(CGI_MSG, req);
}

int check_ap_upgrade(const AC_MSG_PKT *req, uint8_t *buf, int *len, char *image_name)
{
    if (!req || !buf || !len || !image_name)
        return AC_RET_ERROR;
    image_name[0] = '\0';
    const size_t macs = 6u * req->ap_num;
    const uint32_t size = data_u32(req, macs);
    const uint32_t product_id = data_u32(req, macs + 4);
    uint32_t flag = 0;
    int ret = AC_RET_OK;
    uint16_t ap_type = 0;
    if (size == 0) {
        flag = 1;
        ret = AC_RET_ERROR;
    } else {
        ap_type = get_cur_image_ap_type_by_product_id(product_id);
        int downloading = 0;
        get_down_load_flag(&downloading);
        if (downloading == 1)
            flag = 1;
    }
    if (flag == 0) {
        for (int i = 0; i < AP_PRODUCT_MAX; i++) {
            if (g_ap_product[i].ap_type != ap_type)
                continue;
            // Only a plain name becomes the file the image is fetched into.
            char image[sizeof(PRODUCT_AP::image_name)];
            if (ap_image_path(g_ap_product[i].image_name, image, sizeof image))
                snprintf(image_name, UPGRADE_IMAGE_NAME_LEN, "%s", image);
            break;
        }
        write_type_file(ap_type, false);
    }
    memcpy(buf, &flag, sizeof flag);
    *len = sizeof flag;
    AC_COLOUR("1;31", "%s[%d]%s,%d,flag=%d,image:%s,aptype:%d\n\n", __func__, __LINE__, "size",
              static_cast<int>(size), static_cast<int>(flag), image_name, ap_type);
    return ret;
}
