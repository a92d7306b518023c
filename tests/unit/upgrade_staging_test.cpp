// The check of an upgrade order relayed by a master AC: the flag word, the
// model's image file name (only a plain one) and the model type file.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "ac_env.h"
#include "ac_test_support.h"
#include "acwtp_client_fetch.h"
#include "cgi_upgrade.h"

namespace {

// A relayed order: ap_num MACs, then `extra` data bytes.
std::vector<uint8_t> order(uint16_t ap_num, const std::vector<uint8_t> &extra)
{
    std::vector<uint8_t> b(AC_MSG_HDR_LEN + 6u * ap_num, 0);
    b.insert(b.end(), extra.begin(), extra.end());
    AC_MSG_PKT h{};
    h.ac_msg_type = 9;
    h.ap_num = ap_num;
    h.msg_data_len = static_cast<int32_t>(b.size() - AC_MSG_HDR_LEN);
    std::memcpy(b.data(), &h, AC_MSG_HDR_LEN);
    return b;
}

std::vector<uint8_t> le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

std::vector<uint8_t> cat(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    std::vector<uint8_t> r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

} // namespace

TEST(UpgradeRelayedCheck, FlagNameAndTypeByCase)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> req;
        int downloading;
        int ret;
        uint8_t flag;
        const char *name;
        const char *type_file; // nullptr: not written
    };
    const Case cases[] = {
        {"built-in model", order(2, cat(le32(4096), le32(0x0a100003))), 0, 0, 0, "/var/AP-2S1R_image", "3"},
        {"size 0", order(1, cat(le32(0), le32(0x0a100003))), 0, 255, 1, "", nullptr},
        {"size missing", order(1, {0x10, 0x00}), 0, 255, 1, "", nullptr},
        {"download running", order(1, cat(le32(4096), le32(0x0a100003))), 1, 0, 1, "", nullptr},
        // Type 0: the empty first row, whose name is no file name at all.
        {"unknown product", order(1, cat(le32(4096), le32(0x12345))), 0, 0, 0, "", "0"},
    };
    // The program's one scratch root (set up with the queue tests).
    const std::string type_file = ac_path("/var/cur_apimage_type");
    for (const Case &c : cases) {
        ::unlink(type_file.c_str());
        g_z_image_info.flag.store(c.downloading);
        uint8_t buf[8];
        std::memset(buf, 0xee, sizeof buf);
        int len = 0;
        char name[UPGRADE_IMAGE_NAME_LEN];
        std::memset(name, 'x', sizeof name);
        auto *req = reinterpret_cast<const AC_MSG_PKT *>(c.req.data());
        EXPECT_EQ(check_ap_upgrade(req, buf, &len, name), c.ret) << c.what;
        EXPECT_EQ(len, 4) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{c.flag, 0, 0, 0, 0xee})) << c.what;
        EXPECT_STREQ(name, c.name) << c.what;
        if (c.type_file)
            EXPECT_EQ(actest::read_file(type_file), c.type_file) << c.what;
        else
            EXPECT_NE(::access(type_file.c_str(), F_OK), 0) << c.what;
    }
    g_z_image_info.flag.store(0);
}
