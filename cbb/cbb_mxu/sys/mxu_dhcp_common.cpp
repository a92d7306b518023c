// The DHCP servers' shared parts: configuration check and writer, lease
// reader.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ac_env.h"
#include "mxu_dhcp_internal.h"
#include "mxu_sys_internal.h"
#include "mxu_text_check.h"

namespace mxu {

namespace {

// Checks a server's settings, turns them into a configuration text and reads leases back into
// client records. The writer does not check its input, so server_conf_valid must have passed the
// same record first. The address fields share this size: 15 characters of a dotted quad plus the
// terminator.
constexpr size_t kAddr = 16;

// A DNS text is written only when longer than 6 characters; every dotted
// quad is, so an empty field is the only "not set" that passes the check.
bool dns_set(const char *s) { return field_len(s, kAddr) > 6; }

bool optional_ipv4(const char *s) { return field_len(s, kAddr) == 0 || ipv4_text(s, kAddr); }

} // namespace

// Mask, start and end are required, while gateway and DNS may be empty. An empty MAC ends the
// binding list, and the writer stops at the same entry, so nothing unchecked behind it reaches the
// file.
bool server_conf_valid(const ServerConf &c)
{
    if (!plain_name(c.ifname, c.ifname_size) || c.lease < 0 || !ipv4_text(c.mask, kAddr) ||
        !ipv4_text(c.start, kAddr) || !ipv4_text(c.end, kAddr) || !optional_ipv4(c.gateway) ||
        !optional_ipv4(c.dns1) || !optional_ipv4(c.dns2))
        return false;
    for (size_t i = 0; c.bind && i < c.nbind; ++i) {
        const MXU_DHCPS_BIND &b = c.bind[i];
        if (b.mac[0] == '\0')
            break;
        if (!mac_text(b.mac, sizeof b.mac) || !ipv4_text(b.ip, sizeof b.ip))
            return false;
    }
    return true;
}

int write_server_conf(const char *path, const ServerConf &c)
{
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "interface=%s\n", c.ifname);
    text += line;
    std::snprintf(line, sizeof line, "dhcp-range=%s,%s,%s,%d\n", c.start, c.end, c.mask, c.lease);
    text += line;
    if (c.gateway[0] != '\0') {
        std::snprintf(line, sizeof line, "dhcp-option=3,%s\n", c.gateway);
        text += line;
    }
    for (size_t i = 0; c.bind && i < c.nbind && c.bind[i].mac[0] != '\0'; ++i) {
        std::snprintf(line, sizeof line, "dhcp-host=%s,%s\n", c.bind[i].mac, c.bind[i].ip);
        text += line;
    }
    for (const char *dns : {c.dns1, c.dns2}) {
        if (dns_set(dns)) {
            std::snprintf(line, sizeof line, "dnsserver=%s\n", dns);
            text += line;
        }
    }
    FILE *f = std::fopen(ac_path(path).c_str(), "w");
    if (!f) {
        AC_ERR("open and create %s error!\n", path);
        return AC_RET_ERROR;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may fail only at the close, so its result counts too; testing it first closes
    // the file even after a short write.
    if (std::fclose(f) != 0 || !ok) {
        AC_ERR("write %s failed\n", path);
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int clients_list(const char *leases_path, MXU_DHCP_CLIENT *recs, int flag, int max)
{
    if (!recs || max < 0)
        return AC_RET_NULL_POINTER;
    // Cleared before the flag and the file are looked at, so a failed read leaves empty records
    // rather than old data.
    std::memset(recs, 0, sizeof(MXU_DHCP_CLIENT) * static_cast<size_t>(max));
    if (flag != 0)
        return AC_RET_OK;
    std::string text;
    if (!read_whole(leases_path, text)) {
        AC_ERR("Failed to open %s!\n", leases_path);
        return AC_RET_ERROR;
    }
    parse_leases(text, recs, max);
    return AC_RET_OK;
}

} // namespace mxu
