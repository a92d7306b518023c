// Switch port layout: the port-role text (wans.location) read into the WAN
// and LAN port tables and the VLAN groups; VLAN interfaces of eth0 and the
// bridges over them; interface names by number; MAC addresses in nvram.
#include <cctype>
#include <cstdio>
#include <cstring>

#include <net/if.h>

#include "boardio.h"
#include "libcommon.h"
#include "nvram.h"
#include "ports_internal.h"

namespace {

constexpr int kPorts = 5;
constexpr int kEmptyGroup = -2;
// A role text is five short items; anything much longer is not one.
constexpr size_t kMaxRoleText = 255;
// Role values are small numbers: nine digits keep them well inside an int.
constexpr int kMaxRoleDigits = 9;
constexpr const char *kDefaultMac = "00:01:02:03:04:05";

struct vlan_group {
    int ports[kPorts];     // switch ports of the group in port order; -1 unused
    int value;             // role value of the group; kEmptyGroup = empty record
    char suffix[kPorts];   // role suffix of each port, blank when none
    int port_num;
};

int wan_port_table[kPorts] = {-1, -1, -1, -1, -1};
int lan_port_table[kPorts] = {-1, -1, -1, -1, -1};
vlan_group vlan_group_table[kPorts];

void clear_groups()
{
    for (auto &g : vlan_group_table) {
        for (int i = 0; i < kPorts; ++i) {
            g.ports[i] = -1;
            g.suffix[i] = ' ';
        }
        g.value = kEmptyGroup;
        g.port_num = 0;
    }
}

[[maybe_unused]] const bool g_groups_cleared = (clear_groups(), true);

struct Role {
    int value;
    char suffix;   // ' ' when none
};

enum class Parse { ok, bad };

// One item: an optional "-", one to nine decimal digits, then at most one
// printable character that is neither a digit nor a blank. Values below -1
// are refused: -2 marks an empty group record and lower ones name no role.
Parse parse_item(const char *p, size_t n, Role &out)
{
    size_t i = 0;
    bool neg = false;
    if (i < n && p[i] == '-') {
        neg = true;
        ++i;
    }
    size_t digits_at = i;
    long v = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
        if (i - digits_at >= static_cast<size_t>(kMaxRoleDigits))
            return Parse::bad;
        v = v * 10 + (p[i] - '0');
        ++i;
    }
    if (i == digits_at)
        return Parse::bad;
    out.suffix = ' ';
    if (i < n) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (!std::isgraph(c) || i + 1 != n)
            return Parse::bad;
        out.suffix = static_cast<char>(c);
    }
    if (neg)
        v = -v;
    if (v < -1)
        return Parse::bad;
    out.value = static_cast<int>(v);
    return Parse::ok;
}

// Reads the role text into roles (ports 0 to 4; missing items keep their
// defaults). Items are separated by single blanks; items after the fifth
// are not looked at. Returns false, with the 1-based item number in
// bad_item (0 for a text too long), when the text is not a role text.
bool parse_roles(const char *text, Role roles[kPorts], bool &extra, int &bad_item)
{
    extra = false;
    size_t len = strnlen(text, kMaxRoleText + 1);
    if (len > kMaxRoleText) {
        bad_item = 0;
        return false;
    }
    if (len == 0)
        return true;
    size_t pos = 0;
    for (int item = 0;; ++item) {
        size_t end = pos;
        while (end < len && text[end] != ' ')
            ++end;
        if (item >= kPorts) {
            extra = true;
            return true;
        }
        if (parse_item(text + pos, end - pos, roles[item]) != Parse::ok) {
            bad_item = item + 1;
            return false;
        }
        if (end == len)
            return true;
        pos = end + 1;   // past the one blank; an item must follow
    }
}

void print_groups()
{
    for (int r = 0; r < kPorts; ++r) {
        const vlan_group &g = vlan_group_table[r];
        printf("vlan_array[%d]: value %d  index_num %d ", r, g.value, g.port_num);
        for (int i = 0; i < kPorts; ++i)
            printf("index[%d] %d%c ", i, g.ports[i], g.suffix[i]);
        printf("\n");
    }
}

void ports_text(const int table[kPorts], char *buf)
{
    if (!buf)
        return;
    size_t used = 0;
    buf[0] = '\0';
    for (int i = 0; i < kPorts; ++i) {
        int n = snprintf(buf + used, 61 - used, "%d ", table[i]);
        if (n < 0 || used + static_cast<size_t>(n) >= 61)
            break;
        used += static_cast<size_t>(n);
    }
}

// An interface name fit for a shell line: letters, digits, ".", "-", "_".
bool plain_ifname(const char *s)
{
    if (!s)
        return false;
    size_t n = strnlen(s, IFNAMSIZ);
    if (n == 0 || n >= IFNAMSIZ)
        return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// Parses "xx:xx:xx:xx:xx:xx" (blanks around allowed, one or two hex digits
// a group) into mac; stops at the first group that does not parse, leaving
// that byte and the rest as they were.
void parse_mac(const char *text, unsigned char mac[6])
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (*p != ':')
                return;
            ++p;
        }
        int v = 0, digits = 0;
        while (digits < 2 && std::isxdigit(static_cast<unsigned char>(*p))) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
            v = v * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
            ++digits;
            ++p;
        }
        if (digits == 0)
            return;
        mac[i] = static_cast<unsigned char>(v);
    }
}

void mac_text(const unsigned char *mac, char out[18])
{
    snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

} // namespace

extern "C" {

int pre_init_vlan(int wan_num, const char *text)
{
    if (!text) {
        printf("error:wan not change!please set mib value wans.location,like \"1 1 0 0 0\"\n");
        return -1;
    }
    Role roles[kPorts] = {{1, ' '}, {1, ' '}, {0, ' '}, {0, ' '}, {0, ' '}};
    bool extra = false;
    int bad_item = 0;
    if (!parse_roles(text, roles, extra, bad_item)) {
        if (bad_item == 0)
            printf("error:wans.location is longer than %zu characters, wan not change!\n", kMaxRoleText);
        else
            printf("error:wans.location item %d is not a port role, wan not change!\n", bad_item);
        return -1;
    }
    if (extra)
        printf("wans.location is more than max ports MAX_PORTS,others more than MAX_PORTS will be ignored\n");

    int negatives = 0;
    for (const Role &r : roles)
        negatives += r.value < 0;

    // Port tables: WANs from entry 0 up, LANs from the top down.
    int wans = 0, lans = 0;
    for (int port = 0; port < kPorts; ++port) {
        int v = roles[port].value;
        if (v < 0)
            continue;
        if (v >= 1 && v <= wan_num) {
            wan_port_table[wans] = port;
            printf("left wan[%d]:%d\n", wans, port);
            ++wans;
        } else {
            long idx = 4L - lans - wan_num - negatives;
            ++lans;
            if (idx < 0 || idx >= kPorts)
                continue;
            lan_port_table[idx] = port;
            printf("right lan[%ld]:%d\n", idx, port);
        }
    }

    // Groups: ports of one role value together, in port order.
    clear_groups();
    for (int port = 0; port < kPorts; ++port) {
        int r = 0;
        while (r < kPorts && vlan_group_table[r].port_num > 0 && vlan_group_table[r].value != roles[port].value)
            ++r;
        vlan_group &g = vlan_group_table[r];   // ports <= records, so r < kPorts
        g.value = roles[port].value;
        g.ports[g.port_num] = port;
        g.suffix[g.port_num] = roles[port].suffix;
        ++g.port_num;
    }

    // A WAN group of several ports gives its last port a VLAN of its own.
    int splits = 0;
    for (int r = 0; r < kPorts; ++r) {
        vlan_group &g = vlan_group_table[r];
        if (g.value < 1 || g.value > wan_num || g.port_num <= 1)
            continue;
        int free_rec = 0;
        while (free_rec < kPorts && vlan_group_table[free_rec].port_num > 0)
            ++free_rec;
        if (free_rec == kPorts)
            break;
        vlan_group &n = vlan_group_table[free_rec];
        --g.port_num;
        n.value = wan_num - splits;
        n.ports[0] = g.ports[g.port_num];
        n.suffix[0] = g.suffix[g.port_num];
        n.port_num = 1;
        g.ports[g.port_num] = -1;
        g.suffix[g.port_num] = ' ';
        ++splits;
    }

    print_groups();
    return kPorts;
}

void get_wan_id(char *buf) { ports_text(wan_port_table, buf); }

void get_lan_id(char *buf) { ports_text(lan_port_table, buf); }

const char *get_eth_name(int num)
{
    switch (num) {
    case 0: return "br0";
    case 1: return "br1";
    case 6: return "eth0.1";
    case 10: return "eth0.2";
    case 11: return "eth0.3";
    case 12: return "eth0.4";
    case 13: return "eth0.5";
    case 51: return "br10";
    case 55: return "br20";
    default: return "";
    }
}

int init_eth(const unsigned char *mac)
{
    if (!mac) {
        printf("init_eth: no MAC address given\n");
        return -1;
    }
    char text[18];
    mac_text(mac, text);
    doSystemCmd("ifconfig %s down", "eth0");
    doSystemCmd("ifconfig %s hw ether %s", "eth0", text);
    doSystemCmd("ifconfig %s up", "eth0");
    doSystemCmd("ifconfig %s hw ether %s", "eth0.1", text);
    doSystemCmd("ifconfig %s up", "eth0.1");
    printf("### set br0 mac [%s]###\n", text);
    for (const vlan_group &g : vlan_group_table) {
        if (g.port_num <= 0 || g.value == -1)
            continue;
        printf("vconfig add %s %d\n", "eth0", g.value + 1);
        doSystemCmd("vconfig add %s %d", "eth0", g.value + 1);
    }
    return 0;
}

int init_bridge(int threshold)
{
    init_one_bridge("br0", "eth0.1");
    for (const vlan_group &g : vlan_group_table) {
        if (g.port_num <= 0 || g.value <= threshold)
            continue;
        char bridge[32], ifname[32];
        snprintf(bridge, sizeof bridge, "%s%d", "br", g.value + 1);
        snprintf(ifname, sizeof ifname, "%s.%d", "eth0", g.value + 1);
        init_one_bridge(bridge, ifname);
    }
    return 0;
}

void init_one_bridge(const char *bridge, const char *ifname)
{
    if (!plain_ifname(bridge) || !plain_ifname(ifname)) {
        printf("init_one_bridge: not an interface name, no bridge made\n");
        return;
    }
    doSystemCmd("ifconfig %s up", ifname);
    doSystemCmd("brctl addbr %s", bridge);
    doSystemCmd("brctl setfd %s 0", bridge);
    doSystemCmd("brctl stp %s on", bridge);
    doSystemCmd("brctl addif %s %s", bridge, ifname);
    doSystemCmd("ifconfig %s up", bridge);
}

int get_mac(unsigned char *buf)
{
    if (!buf)
        return 0;
    const char *v = bcm_nvram_get("et0macaddr");
    parse_mac(v && *v ? v : kDefaultMac, buf);
    return 1;
}

int get_wlan_mac(int radio, unsigned char *buf)
{
    if (!buf)
        return 0;
    const char *key = "";
    if (radio == 23)
        key = "0:macaddr";
    else if (radio == 27)
        key = "1:macaddr";
    else
        printf("%s %d: the rate is error\n", "get_wlan_mac", __LINE__);
    const char *v = *key ? bcm_nvram_get(key) : nullptr;
    if (!v || !*v) {
        printf("%s %d: get macaddr from nvram error\n", "get_wlan_mac", __LINE__);
        parse_mac(kDefaultMac, buf);
        return 0;
    }
    parse_mac(v, buf);
    return 1;
}

int set_mac(const unsigned char *mac)
{
    if (!mac)
        return 0;
    char text[18];
    mac_text(mac, text);
    bcm_nvram_set("et0macaddr", text);
    bcm_nvram_commit();
    envram_set_value("et0macaddr", text);
    envram_submit(0);
    return 1;
}

int get_mfg_mac(unsigned char *) { return 0; }

void vlan_config(int, int) {}

} // extern "C"

int boardio_wan_port(int entry)
{
    return entry >= 0 && entry < kPorts ? wan_port_table[entry] : -1;
}
