/*
 * SMS codes of phone logins: four-digit codes valid for 120 seconds, the SMS
 * text and the SMS gateway request, the check of a typed code that
 * authorises the client in the portal kernel module.
 */
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <sys/random.h>

#include "ac_env.h"
#include "cfm.h"
#include "mxu_ap_pt_sock.h"
#include "mxu_export.h"
#include "mxu_wifi_encode.h"
#include "portal_kernel.h"
#include "portal_lists.h"
#include "portal_tables.h"
#include "portal_text.h"

namespace mxu_portal {

namespace {

constexpr int64_t kCodeLife = 120;
constexpr size_t kEncodedMax = 1023;
// The SMS text's tail: the code serves this device only, for 120 seconds.
constexpr const char *kTailUtf8 = "，仅限本终端使用，在120秒内有效!";

struct phone_node {
    int64_t time;
    uint32_t code;
    uint64_t ph_num;
    phone_node *next;
};

// Both guarded by portal_phone_lock.
phone_node *phone_head = nullptr;
MXU_PH_PUBLIC_CFG g_ph_public_cfg;

// One uniform decimal digit from the kernel's random source.
bool random_digit(unsigned *d)
{
    for (int tries = 0; tries < 64; ++tries) {
        unsigned char b;
        ssize_t n;
        do
            n = getrandom(&b, 1, 0);
        while (n < 0 && errno == EINTR);
        if (n != 1)
            return false;
        if (b < 250) {   // 250 = 25 x 10: no digit favoured
            *d = b % 10;
            return true;
        }
    }
    return false;
}

// Four random digits, a first digit 0 made 1: 1000 to 9999. 0 on failure.
uint32_t get_phone_passwd()
{
    unsigned d[4];
    for (unsigned &x : d)
        if (!random_digit(&x))
            return 0;
    if (d[0] == 0)
        d[0] = 1;
    return d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
}

phone_node *init_phone_node(uint64_t ph_num, uint32_t code)
{
    auto *n = new (std::nothrow) phone_node{};
    if (n) {
        n->time = ac_time();
        n->code = code;
        n->ph_num = ph_num;
    }
    return n;
}

// Letters and digits stay, a blank becomes '+', any other byte "%XX"; the
// text ends where the next escape would not fit in max characters.
std::string URLEncode(const std::string &in, size_t max)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : in) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        const size_t need = (plain || c == ' ') ? 1 : 3;
        if (out.size() + need > max)
            break;
        if (plain)
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// The SMS text in GB2312: 【signature】content, the code, the tail.
std::string sms_text(uint32_t code)
{
    char sig[33], content[129];
    copy_text(sig, sizeof sig, g_ph_public_cfg.call_signature, sizeof g_ph_public_cfg.call_signature);
    copy_text(content, sizeof content, g_ph_public_cfg.call_content, sizeof g_ph_public_cfg.call_content);
    char sig_gb[128] = {0}, content_gb[256] = {0}, tail_gb[128] = {0};
    set_cn_ssid_encode("gb2312", sig, sig_gb);
    set_cn_ssid_encode("gb2312", content, content_gb);
    set_cn_ssid_encode("gb2312", kTailUtf8, tail_gb);
    std::string text = "\xA1\xBE";
    text += sig_gb;
    text += "\xA1\xBF";
    text += content_gb;
    text += std::to_string(code);
    text += tail_gb;
    return text;
}

// The gateway request into url (512 bytes): false when it does not fit or
// the gateway is not set.
bool gateway_request(uint64_t ph_num, const std::string &encoded, char *url, size_t n)
{
    char host[64] = {0}, port[8] = {0};
    GetValue(MXU_SMS_GATEWAY_HOST_KEY, host, sizeof host);
    GetValue(MXU_SMS_GATEWAY_PORT_KEY, port, sizeof port);
    if (host[0] == 0) {
        AC_ERR("SMS gateway host (%s) not set\n", MXU_SMS_GATEWAY_HOST_KEY);
        return false;
    }
    char id[65], pwd[65];
    copy_text(id, sizeof id, g_ph_public_cfg.call_id, sizeof g_ph_public_cfg.call_id);
    copy_text(pwd, sizeof pwd, g_ph_public_cfg.call_passwd, sizeof g_ph_public_cfg.call_passwd);
    std::string req = std::string("http://") + host + (port[0] ? std::string(":") + port : "");
    char rest[1536];
    std::snprintf(rest, sizeof rest, "/sys_port/gateway/?id=%s&pwd=%s&to=%" PRIu64 "&content=%s&time=",
                  id, pwd, ph_num, encoded.c_str());
    req += rest;
    if (req.size() >= n) {
        AC_ERR("SMS gateway request of %zu bytes does not fit\n", req.size());
        return false;
    }
    std::memset(url, 0, n);
    std::memcpy(url, req.data(), req.size());
    return true;
}

} // namespace

} // namespace mxu_portal

using namespace mxu_portal;

extern "C" {

MXU_API int mxu_ap_portal_init_public_info(const MXU_PH_PUBLIC_CFG *cfg)
{
    std::lock_guard<std::mutex> hold(portal_phone_lock);
    std::memset(&g_ph_public_cfg, 0, sizeof g_ph_public_cfg);
    if (cfg)
        std::memcpy(&g_ph_public_cfg, cfg, sizeof g_ph_public_cfg);
    return MXU_PORTAL_OK;
}

MXU_API int mxu_ap_portal_add_phone_list(AP_PT_MSG *msg)
{
    if (!msg)
        return MXU_PORTAL_FAIL;
    const uint32_t code = get_phone_passwd();
    phone_node *n = code ? init_phone_node(msg->ph_num, code) : nullptr;
    if (!n) {
        AC_ERR("phone malloc node error!\n");
        return MXU_PORTAL_FAIL;
    }
    std::lock_guard<std::mutex> hold(portal_phone_lock);
    n->next = phone_head;
    phone_head = n;
    if (g_ph_public_cfg.call_serv == 1) {
        const std::string encoded = URLEncode(sms_text(code), kEncodedMax);
        if (!gateway_request(msg->ph_num, encoded, msg->url, sizeof msg->url))
            return MXU_PORTAL_FAIL;   // the code stays issued; no request to send
    }
    return MXU_PORTAL_OK;
}

MXU_API int mxu_ap_portal_check_phone(AP_PT_MSG *msg)
{
    if (!msg)
        return MXU_PORTAL_FAIL;
    uint8_t mac[6];
    const bool mac_ok = mac_text_to_bytes(msg->client_mac, mac);
    std::unique_lock<std::mutex> hold(portal_phone_lock);
    phone_node *n = phone_head;
    while (n && !(n->ph_num == msg->ph_num && n->code == msg->ph_psword))
        n = n->next;
    if (!n || !mac_ok) {
        hold.unlock();
        msg->msg_type = PHONE_USER_ERROR;
        return MXU_PORTAL_FAIL;
    }
    MXU_PORTAL_INFO info{};
    std::memcpy(info.ethaddr, mac, 6);
    std::memcpy(info.ssid, msg->ssid, 32);
    info.ph_num = msg->ph_num;
    info.state = 2;
    info.auth_type = MXU_AUTH_PHONE;
    ap_portal_user_add(&info);
    hold.unlock();
    msg->msg_type = PHONE_USER_OK;
    return MXU_PORTAL_OK;
}

MXU_API int mxu_phone_username_timeout(void)
{
    const int64_t now = ac_time();
    std::lock_guard<std::mutex> hold(portal_phone_lock);
    for (phone_node **pp = &phone_head; *pp; pp = &(*pp)->next) {
        const int64_t age = now - (*pp)->time;
        if (age > kCodeLife || age < -kCodeLife) {
            phone_node *gone = *pp;
            *pp = gone->next;
            delete gone;
            break;
        }
    }
    return MXU_PORTAL_OK;
}

} // extern "C"
