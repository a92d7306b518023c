/*
 * The master's reads and changes of a slave's system settings (codes 81 to
 * 86, 91, 92, 101 to 106), over the configuration store, the service
 * controller and libmxu's system tools.
 *
 * What the master sends is outside input: each field a handler uses is
 * checked first (dotted addresses and contiguous masks, decimals in range,
 * plain texts), so nothing else reaches the store, a command or a path. The
 * administrator's password is compared in constant time, never printed and
 * never answered.
 */
#include "acwtp_client_sys.h"

#include <arpa/inet.h>
#include <endian.h>
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <initializer_list>
#include <string>

#include "ac_env.h"
#include "acwtp.h"
#include "acwtp_client.h"
#include "acwtp_msg.h"
#include "cfm.h"
#include "cgi_ap_ops.h"
#include "cgi_dispatch.h"
#include "libcommon.h"
#include "mxu_sys.h"

namespace {

/* Service controller modules and operations. */
constexpr int kLanModule = 1;
constexpr int kSntpModule = 24;
constexpr int kDhcpForApModule = 39;
constexpr int kApmgrdModule = 40;
constexpr int kOpDefault = 0;
constexpr int kOpStop = 2;
constexpr int kOpRestart = 3;
constexpr int kOpPortalInternet = 14;

// Limits for the whole-hour offset from UTC that ac_sys_split_time_zone accepts.
constexpr int kZoneMin = -12;
constexpr int kZoneMax = 14;
constexpr int kIndexMax = 99;
/* Period, time-out and lease time: decimal texts of a few digits. */
constexpr long kNumberMax = 9999999;
/* A value read from the store: one text field's worth and a little more. */
constexpr size_t kValueLen = 128;

// Emptied by remote_set_ac_workmode when the mode changes; the directories themselves stay.
constexpr const char *kFlashDirs[] = {"/mnt/l_brcmnand", "/mnt/s_brcmnand"};

// Tells the service controller what to do with a module, as a text such as "op=3" for a restart.
// The 16 bytes hold "op=" with any int.
void announce(int module, int op)
{
    char text[16];
    snprintf(text, sizeof text, "op=%d", op);
    send_msg_to_netctrl(module, text);
}

std::string stored(const char *key)
{
    char v[kValueLen];
    GetValue(key, v, sizeof v);
    return v;
}

// Cuts to size - 1 so that the field always ends in a zero: a 32-byte field takes 31 characters.
// size must be at least 1.
void fill(uint8_t *field, size_t size, const std::string &value)
{
    memset(field, 0, size);
    memcpy(field, value.data(), value.size() < size - 1 ? value.size() : size - 1);
}

/* A field of an answer and the store key it is filled from. */
struct Keyed {
    uint8_t *at;
    size_t size;
    const char *key;
};

// Takes the array by reference so that the size comes from the record's own declaration; a plain
// pointer would not compile.
template <size_t N>
Keyed keyed(uint8_t (&at)[N], const char *key)
{
    return Keyed{at, N, key};
}

void fill_keys(std::initializer_list<Keyed> fields)
{
    for (const Keyed &k : fields)
        fill(k.at, k.size, stored(k.key));
}

// Rec must be a plain-data record, as its bytes are copied out unchanged. The length follows from
// the type, and buf has to hold that much.
template <typename Rec>
int answer(const Rec &rec, uint8_t *buf, uint32_t *len)
{
    memcpy(buf, &rec, sizeof rec);
    *len = sizeof rec;
    return AC_RET_OK;
}

/* The record from the request's data (what arrived; the rest zero); false
 * for a request without data. */
template <typename Rec>
bool take_record(const ac_msg_pkt *rev, Rec *rec, const char *func, int line)
{
    memset(rec, 0, sizeof *rec);
    // A null request counts as one without data, so the setters that use this need no null test of
    // their own.
    const size_t have = rev ? acmsg_data_len(rev) : 0;
    if (have == 0) {
        AC_ERR_AT(func, line, "error\n");
        return false;
    }
    // Data longer than the record is ignored beyond its end. Shorter data leaves the remaining
    // fields as empty texts, and check_fields then decides whether they may be empty.
    memcpy(rec, rev->data, have < sizeof *rec ? have : sizeof *rec);
    return true;
}

/* One text field of the master's record, how it is checked and, with a
 * key, where it is stored as it stands. */
struct Field {
    // Used only in the log line when the field is refused.
    const char *name;
    // Points into the handler's local record, which must therefore live as long as the Field does.
    const uint8_t *at;
    size_t size;
    bool (*valid)(const char *);
    bool may_be_empty;
    // Null means that the field is only checked; the handler then converts, compares or stores the
    // value itself.
    const char *key;
    std::string value; /* set by check_fields */
};

// Takes the field size from the array type, as keyed does, so that the check cannot run with a
// wrong length.
template <size_t N>
Field field(const char *name, const uint8_t (&at)[N], bool (*valid)(const char *), bool may_be_empty,
            const char *key = nullptr)
{
    return Field{name, at, N, valid, may_be_empty, key, {}};
}

/* Every field terminated inside its bytes and valid (or empty where that is
 * allowed); else a line naming the first bad one, and false. */
template <size_t N>
bool check_fields(const char *func, Field (&f)[N])
{
    for (Field &x : f) {
        // n equal to the size means that no terminator was found within the field.
        const size_t n = strnlen(reinterpret_cast<const char *>(x.at), x.size);
        if (n < x.size)
            x.value.assign(reinterpret_cast<const char *>(x.at), n);
        // An unterminated field is refused even where an empty one is allowed. For an empty field
        // may_be_empty alone decides and the validator is not called.
        if (n == x.size || (n == 0 ? !x.may_be_empty : !x.valid(x.value.c_str()))) {
            // Only the field's name is printed, never its value, because passwords pass through
            // here too.
            AC_ERR_AT(func, __LINE__, "refused %s: not a valid value\n", x.name);
            return false;
        }
    }
    return true;
}

/* The keyed fields into the store, in their order. */
template <size_t N>
void store_fields(const Field (&f)[N])
{
    // Works on the values that check_fields filled in, so it must run after it. A field that was
    // allowed to be empty is written as an empty text and replaces the stored value.
    for (const Field &x : f)
        if (x.key)
            SetValue(x.key, x.value.c_str());
}

// For fields that need only a terminator within their bytes, such as the current account, which is
// compared and not stored.
bool any_text(const char *)
{
    return true;
}

bool printable_ok(const char *s)
{
    // Bytes from 0x80 up are refused whether char is signed or not: they are either negative, so
    // below 0x20, or above 0x7e. An empty text passes.
    for (; *s; ++s)
        if (*s < 0x20 || *s > 0x7e)
            return false;
    return true;
}

bool port_ok(const char *s)
{
    return ac_sys_decimal_ok(s, 1, 65535);
}

bool number_ok(const char *s)
{
    return ac_sys_decimal_ok(s, 0, kNumberMax);
}

// Runs the real split for its verdict and discards the parts, so the check and the later use
// cannot disagree.
bool zone_ok(const char *s)
{
    char zone[AC_SYS_SHORT_LEN];
    int index = 0;
    return ac_sys_split_time_zone(s, zone, sizeof zone, &index);
}

uint32_t host_addr(const std::string &text)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return 0;
    return ntohl(a.s_addr);
}

// The reverse of host_addr, for writing computed addresses back to the store.
std::string dotted(uint32_t host)
{
    in_addr a{};
    a.s_addr = htonl(host);
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

/* Same length and bytes, in time that does not depend on where they differ. */
bool same_secret(const std::string &a, const std::string &b)
{
    // Both sides are padded with zeros to one fixed size, so that the loop below takes the same
    // number of steps for any input.
    uint8_t pa[AC_SYS_USER_LEN + 1] = {0}, pb[AC_SYS_USER_LEN + 1] = {0};
    memcpy(pa, a.data(), a.size() < AC_SYS_USER_LEN ? a.size() : AC_SYS_USER_LEN);
    memcpy(pb, b.data(), b.size() < AC_SYS_USER_LEN ? b.size() : AC_SYS_USER_LEN);
    // The lengths have to count as well, since padding alone would make a text equal to itself
    // with zero bytes added.
    size_t diff = a.size() ^ b.size();
    // Without this, two texts of equal length that differ only beyond the copied part would
    // compare as equal.
    diff |= a.size() > AC_SYS_USER_LEN ? 1u : 0u; /* longer than a record's field: never equal */
    for (size_t i = 0; i < sizeof pa; ++i)
        diff |= static_cast<size_t>(pa[i] ^ pb[i]);
    // The volatile read makes the verdict depend on the collected differences as a whole.
    volatile size_t sink = diff;
    return sink == 0;
}

/* Removes one entry below a flash directory (never the directory itself);
 * links are removed, not followed. */
int wipe_entry(const char *path, const struct stat *, int, struct FTW *ftw)
{
    // Level 0 is the starting directory. A failed removal is logged and 0 returned all the same,
    // because any other value would end the walk with the remaining entries still there.
    if (ftw->level > 0 && remove(path) != 0)
        AC_ERR("cannot remove %s: %s\n", path, strerror(errno));
    return 0;
}

void wipe_flash_dirs()
{
    for (const char *dir : kFlashDirs) {
        const std::string fs = ac_path(dir);
        // FTW_DEPTH visits the contents before their directory, which remove() needs because it
        // takes only empty directories. FTW_PHYS does not follow links, and FTW_MOUNT stays on the
        // same file system. At most 16 directories are held open at once.
        if (nftw(fs.c_str(), wipe_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0)
            AC_ERR("cannot empty %s: %s\n", dir, strerror(errno));
    }
}

// Ends a run of SetValue calls. On false most setters return before telling any service;
// remote_set_ac_workmode is the one that carries on.
bool commit_ok()
{
    if (CommitCfm() == 0)
        return true;
    AC_ERR("configuration commit failed\n");
    return false;
}

} // namespace

/* ---- Text forms ---- */

bool ac_sys_decimal_ok(const char *text, long lo, long hi)
{
    if (!text)
        return false;
    const char *p = text;
    // A minus sign is accepted only where the range reaches below zero.
    if (*p == '-' && lo < 0)
        ++p;
    const size_t digits = strlen(p);
    // Nine digits at most keep strtol from overflowing even where long has 32 bits. strspn refuses
    // blanks, plus signs and trailing text; leading zeros pass, so "007" counts as 7.
    if (digits == 0 || digits > 9 || strspn(p, "0123456789") != digits)
        return false;
    const long v = strtol(text, nullptr, 10);
    return v >= lo && v <= hi;
}

bool ac_sys_ipv4_ok(const char *text)
{
    // inet_pton accepts only the full form of four decimal numbers, so short forms such as "10.1"
    // are refused.
    in_addr a{};
    return text && inet_pton(AF_INET, text, &a) == 1;
}

bool ac_sys_mask_ok(const char *text)
{
    if (!ac_sys_ipv4_ok(text))
        return false;
    const uint32_t m = host_addr(text);
    const uint32_t hosts = ~m;
    /* Contiguous: the host part is 2^k - 1; at least two host bits leave
     * room for an address pool, at least one network bit for a network. */
    return (hosts & (hosts + 1)) == 0 && m != 0 && hosts >= 3;
}

// Stricter than printable_ok: it also refuses equals signs, semicolons and the three quote
// characters. An empty text passes, so callers that need a value must ask for one themselves.
bool ac_sys_plain_text_ok(const char *text)
{
    return text && printable_ok(text) && !strpbrk(text, "=;\"'`");
}

// "8,2" gives zone "8" and index 2; "-5" gives zone "-5" and index 0; "8," is refused because a
// comma must be followed by digits. zone and *index are written only on success.
bool ac_sys_split_time_zone(const char *text, char *zone, size_t zone_size, int *index)
{
    if (!text || !zone || zone_size == 0 || !index)
        return false;
    const char *comma = strchr(text, ',');
    const std::string z = comma ? std::string(text, static_cast<size_t>(comma - text)) : std::string(text);
    // The length test leaves space for the terminator, so the snprintf below cannot cut the zone.
    if (!ac_sys_decimal_ok(z.c_str(), kZoneMin, kZoneMax) || z.size() >= zone_size)
        return false;
    int idx = 0;
    if (comma) {
        if (!ac_sys_decimal_ok(comma + 1, 0, kIndexMax))
            return false;
        idx = static_cast<int>(strtol(comma + 1, nullptr, 10));
    }
    snprintf(zone, zone_size, "%s", z.c_str());
    *index = idx;
    return true;
}

// Puts the stored parts back into one text with a 0 before the index: zone "8" with index "2"
// gives "8,02", while a missing, empty or "0" index gives just "8". ac_sys_split_time_zone reads
// "8,02" back as index 2.
void ac_sys_join_time_zone(const char *zone, const char *index, char *out, size_t out_size)
{
    if (index && *index && strcmp(index, "0") != 0)
        snprintf(out, out_size, "%s,0%s", zone, index);
    else
        snprintf(out, out_size, "%s", zone);
}

/* ---- Reads ---- */

int remote_get_ac_sys_time(uint8_t *buf, uint32_t *len)
{
    AC_COLOUR("1;31", "%s[%d]GET_SYS_TIME\n", __func__, __LINE__);
    AC_WTP_Time_Data_t rec{};
    fill_keys({keyed(rec.enNtp, "sys.timesyn"), keyed(rec.checkPeriod, "sys.timefixper"),
               keyed(rec.timeOut, "sys.overtime")});
    char zone[AC_SYS_SHORT_LEN * 2];
    // The temporary strings live until the end of this statement, so their c_str() pointers are
    // valid during the call.
    ac_sys_join_time_zone(stored("sys.timezone").c_str(), stored("sys.timeindex").c_str(), zone, sizeof zone);
    fill(rec.timeZone, sizeof rec.timeZone, zone);
    const time_t now = ac_time();
    struct tm tm;
    // The text shows local time, from the same clock value that ac_time returned.
    localtime_r(&now, &tm);
    char local[64];
    snprintf(local, sizeof local, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    fill(rec.time, sizeof rec.time, local);
    return answer(rec, buf, len);
}

int remote_get_ac_user_info(uint8_t *buf, uint32_t *len)
{
    AC_COLOUR("1;31", "%s[%d]GET_USER_INFO\n", __func__, __LINE__);
    AC_WTP_User_Data_t rec{};
    fill_keys({keyed(rec.oldUserName, "sys.username")});
    /* oldPassword stays zero: the password is not sent back. */
    return answer(rec, buf, len);
}

// Fills only address and mask. Gateway and DNS fields of the shared record stay zero here, unlike
// in remote_get_internet_lan_info.
int remote_get_lan_info(uint8_t *buf, uint32_t *len)
{
    AC_COLOUR("1;31", "%s[%d]GET_REMOTE_AC_LAN_REQ\n", __func__, __LINE__);
    AC_WTP_Lan_Data_t rec{};
    fill_keys({keyed(rec.lan_ip, "lan.ip"), keyed(rec.lan_mask, "lan.mask")});
    return answer(rec, buf, len);
}

// Same record type as remote_get_lan_info, but read from the ap.portal.lan keys and with all five
// fields filled.
int remote_get_internet_lan_info(uint8_t *buf, uint32_t *len)
{
    AC_COLOUR("1;31", "%s[%d]GET_REMOTE_AC_INNER_LAN_REQ\n", __func__, __LINE__);
    AC_WTP_Lan_Data_t rec{};
    fill_keys({keyed(rec.lan_ip, "ap.portal.lan.ip"),
               keyed(rec.lan_mask, "ap.portal.lan.mask"),
               keyed(rec.gateway, "ap.portal.lan.gw"),
               keyed(rec.dns1, "ap.portal.lan.dns1"),
               keyed(rec.dns2, "ap.portal.lan.dns2")});
    return answer(rec, buf, len);
}

// Includes the LAN address and mask and the on/off state, which remote_set_dhcp_for_ap does not
// take back from the master.
int remote_get_dhcp_for_ap(uint8_t *buf, uint32_t *len)
{
    AC_COLOUR("1;31", "%s[%d]GET_REMOTE_DHCP_FOR_AP_REQ\n", __func__, __LINE__);
    AC_WTP_Dhcp_For_Ap_Data_t rec{};
    fill_keys({keyed(rec.ip, "lan.ip"),
               keyed(rec.mask, "lan.mask"),
               keyed(rec.dhcpsEn, "dhcpsforap.en"),
               keyed(rec.dhcpsStart, "dhcpsforap.start"),
               keyed(rec.dhcpsEnd, "dhcpsforap.end"),
               keyed(rec.dhcpsLeaseTime, "dhcpsforap.leasetime"),
               keyed(rec.dhcpsGw, "dhcpsforap.gw"),
               keyed(rec.dhcpsDns1, "dhcpsforap.dns1"),
               keyed(rec.dhcpsDns2, "dhcpsforap.dns2")});
    return answer(rec, buf, len);
}

int remote_get_ac_workmode(uint8_t *buf, uint32_t *len)
{
    AC_COLOUR("1;31", "%s[%d]GET_AC_WORKMODE\n", __func__, __LINE__);
    AC_WTP_Sys_Mode_Data_t rec{};
    fill_keys({keyed(rec.workMode, "ac.workmode"),
               keyed(rec.masterACAddr, "ac.host"),
               keyed(rec.acPort, "ac.port"),
               keyed(rec.tftpPort, "ac.tftpport"),
               keyed(rec.devName, "sys.name")});
    return answer(rec, buf, len);
}

/* ---- Changes ---- */

int remote_set_ac_sys_time(const ac_msg_pkt *rev)
{
    AC_COLOUR("1;31", "%s[%d]\n", __func__, __LINE__);
    AC_WTP_Time_Data_t rec;
    if (!take_record(rev, &rec, __func__, __LINE__))
        return AC_RET_ERROR;
    // The values are picked by position below (0, 2 and 3), so the order must not change. Only
    // checkPeriod is stored as it stands; the others are split, translated or compared first.
    Field f[] = {field("timeZone", rec.timeZone, zone_ok, false),
                 field("checkPeriod", rec.checkPeriod, number_ok, true, "sys.timefixper"),
                 field("enNtp", rec.enNtp, any_text, true), field("timeOut", rec.timeOut, number_ok, true)};
    if (!check_fields(__func__, f))
        return AC_RET_ERROR;
    const std::string &zone_text = f[0].value, &timeout = f[3].value;
    char zone[AC_SYS_SHORT_LEN];
    int index = 0;
    // Cannot fail here: zone_ok ran the same split with the same buffer size.
    ac_sys_split_time_zone(zone_text.c_str(), zone, sizeof zone, &index);
    // Exactly "on" switches it on; any other text, the empty one included, switches it off.
    const bool ntp_on = f[2].value == "on";

    SetValue("sys.timesyn", ntp_on ? "1" : "0");
    store_fields(f);
    // Read before the new value overwrites it, so that the web server is stopped only for a real
    // change.
    const std::string old_timeout = stored("sys.overtime");
    SetValue("sys.overtime", timeout.c_str());
    if (old_timeout != timeout)
        send_signal("httpd", 9); /* the web server takes the new time-out when started again */
    SetValue("sys.timeindex", std::to_string(index).c_str());

    const uint32_t timep = le32toh(rec.timep);
    // A value of 10 or less, such as the zero left by a short message, does not touch the clock.
    if (timep > 10) {
        // Needs the zone still in the store, which is why sys.timezone is written only after this
        // block.
        const long old_zone = strtol(stored("sys.timezone").c_str(), nullptr, 10);
        const long new_zone = strtol(zone, nullptr, 10);
        // Shifts the sent time by the change of zone: from zone 8 to zone 9, a timep of 1000000
        // sets the clock to 1003600.
        set_system_clock(static_cast<long long>(timep) + (new_zone - old_zone) * 3600LL);
        acwtp_msg_assem(CGI_MSG, rev);
    }

    SetValue("sys.timezone", zone);
    if (!commit_ok())
        return AC_RET_ERROR;
    announce(kSntpModule, ntp_on ? kOpRestart : kOpStop);
    return AC_RET_OK;
}

int remote_set_user_info(const ac_msg_pkt *rev)
{
    AC_COLOUR("1;31", "%s[%d]\n", __func__, __LINE__);
    AC_WTP_User_Data_t rec;
    if (!take_record(rev, &rec, __func__, __LINE__))
        return AC_RET_ERROR;
    // The old name and password only have to be terminated; whether they are right is settled by
    // the comparison below. Only the new pair has keys, so store_fields writes nothing else.
    Field f[] = {field("oldUserName", rec.oldUserName, any_text, true),
                 field("oldPassword", rec.oldPassword, any_text, true),
                 field("newUserName", rec.newUserName, printable_ok, false, "sys.username"),
                 field("newPassword", rec.newPassword, printable_ok, false, "sys.userpass")};
    if (!check_fields(__func__, f))
        return AC_RET_ERROR;
    /* Both compared whole, so a wrong name tells nothing about the password. */
    const bool name_ok = same_secret(f[0].value, stored("sys.username"));
    const bool pass_ok = same_secret(f[1].value, stored("sys.userpass"));
    // Either mismatch ends in the same log line and the same error, before anything is stored.
    if (!(static_cast<int>(name_ok) & static_cast<int>(pass_ok))) {
        AC_ERR("current administrator account does not match\n");
        return AC_RET_ERROR;
    }
    store_fields(f);
    if (!commit_ok())
        return AC_RET_ERROR;
    // Comes after the commit, so that the web server is stopped only once the new account has been
    // saved.
    send_signal("httpd", 9);
    return AC_RET_OK;
}

// Fits the address pool to a new LAN setting in two steps. A changed address moves the pool into
// the new network and keeps the host parts; a changed mask then replaces that with the whole range
// of the network. A null old value counts as changed. Nothing is committed here: that is left to
// the caller.
int change_dhcpsforap_addr_pool(const char *ip, const char *mask, const char *oip, const char *omask)
{
    if (!ac_sys_ipv4_ok(ip) || !ac_sys_ipv4_ok(mask))
        return AC_RET_ERROR;
    const uint32_t addr = host_addr(ip);
    const uint32_t m = host_addr(mask);
    const uint32_t net = addr & m;
    uint32_t start = host_addr(stored("dhcpsforap.start"));
    uint32_t end = host_addr(stored("dhcpsforap.end"));
    if (!oip || strcmp(ip, oip) != 0) {
        start = net + (start & ~m);
        // An end of the pool that falls on the AC's own address moves inwards by one, so that this
        // address is not handed out from there.
        if (start == addr)
            start += 1;
        end = net + (end & ~m);
        if (end == addr)
            end -= 1;
        SetValue("dhcpsforap.start", dotted(start).c_str());
        SetValue("dhcpsforap.end", dotted(end).c_str());
    }
    // With the same mask the moved pool still fits its network, so its size is kept.
    if (omask && strcmp(mask, omask) == 0)
        return AC_RET_OK;
    start = net + 1;
    if (start == addr)
        start += 1;
    end = net + ~m - 1; /* the last address before the broadcast address */
    if (end == addr)
        end -= 1;
    SetValue("dhcpsforap.start", dotted(start).c_str());
    SetValue("dhcpsforap.end", dotted(end).c_str());
    return AC_RET_OK;
}

int remote_set_lan_info(const ac_msg_pkt *rev)
{
    AC_COLOUR("1;31", "%s[%d]\n", __func__, __LINE__);
    AC_WTP_Lan_Data_t rec;
    if (!take_record(rev, &rec, __func__, __LINE__))
        return AC_RET_ERROR;
    // Only these two fields are checked and used; the gateway and DNS fields of the record are
    // ignored here. They carry no keys because the old values are needed before the new ones are
    // stored.
    Field f[] = {field("lan_ip", rec.lan_ip, ac_sys_ipv4_ok, false),
                 field("lan_mask", rec.lan_mask, ac_sys_mask_ok, false)};
    if (!check_fields(__func__, f))
        return AC_RET_ERROR;
    const std::string &ip = f[0].value, &mask = f[1].value;
    // Both old values must be read before the first SetValue, since the pool is adjusted by
    // comparing old with new.
    const std::string old_ip = stored("lan.ip");
    const std::string old_mask = stored("lan.mask");
    SetValue("lan.mask", mask.c_str());
    change_dhcpsforap_addr_pool(ip.c_str(), mask.c_str(), old_ip.c_str(), old_mask.c_str());
    // Sent before the LAN service is told of the new address, while the link to the master still
    // runs over the old one.
    send_reboot_resp_to_remote_ac(); /* the master marks this slave down */
    SetValue("lan.ip", ip.c_str());
    if (!commit_ok())
        return AC_RET_ERROR;
    announce(kLanModule, kOpDefault);
    return AC_RET_OK;
}

int remote_set_internet_lan_info(const ac_msg_pkt *rev)
{
    AC_COLOUR("1;31", "%s[%d]\n", __func__, __LINE__);
    AC_WTP_Lan_Data_t rec;
    if (!take_record(rev, &rec, __func__, __LINE__))
        return AC_RET_ERROR;
    /* In the order they are stored: the address last. */
    Field f[] = {field("lan_mask", rec.lan_mask, ac_sys_mask_ok, false, "ap.portal.lan.mask"),
                 field("gateway", rec.gateway, ac_sys_ipv4_ok, true, "ap.portal.lan.gw"),
                 field("dns1", rec.dns1, ac_sys_ipv4_ok, true, "ap.portal.lan.dns1"),
                 field("dns2", rec.dns2, ac_sys_ipv4_ok, true, "ap.portal.lan.dns2"),
                 field("lan_ip", rec.lan_ip, ac_sys_ipv4_ok, false, "ap.portal.lan.ip")};
    if (!check_fields(__func__, f))
        return AC_RET_ERROR;
    store_fields(f);
    if (!commit_ok())
        return AC_RET_ERROR;
    // Same controller module as for the LAN itself; the operation number is what selects the
    // portal network.
    announce(kLanModule, kOpPortalInternet);
    return AC_RET_OK;
}

int remote_set_dhcp_for_ap(const ac_msg_pkt *rev)
{
    AC_COLOUR("1;31", "%s[%d]SET_REMOTE_DHCP_FOR_AP_REQ\n", __func__, __LINE__);
    AC_WTP_Dhcp_For_Ap_Data_t rec;
    if (!take_record(rev, &rec, __func__, __LINE__))
        return AC_RET_ERROR;
    // The record also has ip, mask and dhcpsEn, which are not taken from the master here. The pool
    // is switched on or off by remote_set_ac_workmode.
    Field f[] = {field("dhcpsStart", rec.dhcpsStart, ac_sys_ipv4_ok, false, "dhcpsforap.start"),
                 field("dhcpsEnd", rec.dhcpsEnd, ac_sys_ipv4_ok, false, "dhcpsforap.end"),
                 field("dhcpsLeaseTime", rec.dhcpsLeaseTime, number_ok, false, "dhcpsforap.leasetime"),
                 field("dhcpsGw", rec.dhcpsGw, ac_sys_ipv4_ok, true, "dhcpsforap.gw"),
                 field("dhcpsDns1", rec.dhcpsDns1, ac_sys_ipv4_ok, true, "dhcpsforap.dns1"),
                 field("dhcpsDns2", rec.dhcpsDns2, ac_sys_ipv4_ok, true, "dhcpsforap.dns2")};
    if (!check_fields(__func__, f))
        return AC_RET_ERROR;
    store_fields(f);
    if (!commit_ok())
        return AC_RET_ERROR;
    announce(kDhcpForApModule, kOpRestart);
    return AC_RET_OK;
}

int remote_set_ac_workmode(const ac_msg_pkt *rev)
{
    AC_COLOUR("1;31", "%s[%d]\n", __func__, __LINE__);
    AC_WTP_Sys_Mode_Data_t rec;
    if (!take_record(rev, &rec, __func__, __LINE__))
        return AC_RET_ERROR;
    // workMode has no key because the old mode has to be read for comparison before the new one is
    // stored.
    Field f[] = {field("workMode", rec.workMode, ac_sys_plain_text_ok, false),
                 field("masterACAddr", rec.masterACAddr, ac_sys_ipv4_ok, true, "ac.host"),
                 field("acPort", rec.acPort, port_ok, true, "ac.port"),
                 field("tftpPort", rec.tftpPort, port_ok, true, "ac.tftpport")};
    if (!check_fields(__func__, f))
        return AC_RET_ERROR;
    const std::string &mode = f[0].value;
    /* The name is the record's last field; a longer one than it holds runs
     * on into the data behind it and is left alone, as is any name over 32
     * characters. */
    const size_t at = offsetof(AC_WTP_Sys_Mode_Data_t, devName);
    const size_t have = acmsg_data_len(rev);
    std::string name;
    // A message that ends before the name leaves it empty, and the stored name is then kept. The
    // search for the terminator is limited to the bytes that arrived, not to the size of the
    // field.
    if (have > at) {
        const char *name_at = reinterpret_cast<const char *>(rev->data) + at;
        name.assign(name_at, strnlen(name_at, have - at));
    }
    const size_t name_len = name.size();
    // A name within the length limit but with refused characters rejects the whole request, before
    // anything is stored. An overlong one is just skipped and the other settings still apply.
    if (!name.empty() && name_len <= AC_SYS_DEVNAME_MAX && !ac_sys_plain_text_ok(name.c_str())) {
        AC_ERR("refused devName: not a valid value\n");
        return AC_RET_ERROR;
    }

    const std::string old_mode = stored("ac.workmode");
    SetValue("ac.workmode", mode.c_str());
    // The address pool for APs is on in "slave" mode and off in any other.
    SetValue("dhcpsforap.en", mode == "slave" ? "1" : "0");
    if (!name.empty() && name_len <= AC_SYS_DEVNAME_MAX)
        SetValue("sys.name", name.c_str());
    store_fields(f);
    // The outcome is kept for the return value only; the steps below run either way.
    const bool committed = commit_ok();
    if (old_mode != mode) {
        /* Another mode starts from empty databases, portal store and pictures. */
        wipe_flash_dirs();
        mxu_systool_handle(MXU_REBOOT);
    } else {
        // With the mode unchanged a restart of this module is enough: op=3 is the number of
        // kOpRestart.
        send_msg_to_netctrl(kApmgrdModule, "op=3");
    }
    return committed ? AC_RET_OK : AC_RET_ERROR;
}

// Needs nothing from the request. The notice to the master has to go out first, because the reboot
// ends the link.
int remote_set_ac_reboot(const ac_msg_pkt *)
{
    AC_COLOUR("1;31", "%s[%d]\n", __func__, __LINE__);
    send_reboot_resp_to_remote_ac();
    return mxu_systool_handle(MXU_REBOOT);
}

int remote_set_ac_restore(const ac_msg_pkt *)
{
    AC_COLOUR("1;31", "%s[%d]\n", __func__, __LINE__);
    send_reboot_resp_to_remote_ac();
    // The result is not kept: the reboot follows in any case, and its result is what the caller
    // gets.
    mxu_systool_handle(MXU_RESTORE);
    return mxu_systool_handle(MXU_REBOOT);
}
