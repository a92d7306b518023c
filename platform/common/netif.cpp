// Host build of libcommon's interface queries: real ioctls on the host's
// interfaces.
#include "libcommon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cfm.h"
#include "plat_io.h"

using namespace ac::platform;

namespace {

// One SIOCGIF* request on ifname; false when the name does not fit or the
// request fails.
bool if_request(const char *ifname, unsigned long request, struct ifreq &ifr)
{
    if (!ifname)
        return false;
    size_t len = strnlen(ifname, IFNAMSIZ);
    if (len == 0 || len >= IFNAMSIZ)
        return false;
    std::memset(&ifr, 0, sizeof ifr);
    std::memcpy(ifr.ifr_name, ifname, len);
    if (request == SIOCGIFADDR || request == SIOCGIFNETMASK)
        ifr.ifr_addr.sa_family = AF_INET;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::ioctl(fd, request, &ifr) == 0;
    ::close(fd);
    return ok;
}

int if_inet_text(const char *ifname, unsigned long request, char *out)
{
    if (!out)
        return -1;
    out[0] = '\0';
    struct ifreq ifr;
    if (!if_request(ifname, request, ifr))
        return -1;
    // ifr_addr and ifr_netmask share the union; both are a sockaddr_in here.
    struct sockaddr_in sin;
    std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    if (sin.sin_family != AF_INET)
        return -1;
    return ::inet_ntop(AF_INET, &sin.sin_addr, out, LIBCOMMON_IP_TEXT_LEN) ? 0 : -1;
}

} // namespace

extern "C" const char *getLanIfName(void)
{
    const char *env = std::getenv("AC_LAN_IF");
    if (env && *env)
        return intern(env);
    char name[IFNAMSIZ * 4];
    if (GetValue("lan.ifname", name, sizeof name) && name[0])
        return intern(name);
    return "br0";
}

extern "C" int getIfIp(const char *ifname, char *ip)
{
    return if_inet_text(ifname, SIOCGIFADDR, ip);
}

extern "C" int getIfNetmask(const char *ifname, char *mask)
{
    return if_inet_text(ifname, SIOCGIFNETMASK, mask);
}

extern "C" int getIfNetMac(const char *ifname, unsigned char *mac)
{
    if (!mac)
        return -1;
    struct ifreq ifr;
    if (!if_request(ifname, SIOCGIFHWADDR, ifr))
        return -1;
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, LIBCOMMON_MAC_LEN);
    return 0;
}

extern "C" int check_network(char *buf)
{
    if (buf)
        buf[0] = '\0';
    const char *ifname = getLanIfName();
    struct ifreq ifr;
    if (!if_request(ifname, SIOCGIFFLAGS, ifr) || !(ifr.ifr_flags & IFF_UP))
        return 0;
    if (buf) {
        char ip[LIBCOMMON_IP_TEXT_LEN];
        // A LAN without an address still counts as up: the daemons must
        // start their control socket even then.
        const char *text = getIfIp(ifname, ip) == 0 ? ip : ifname;
        std::snprintf(buf, LIBCOMMON_NETWORK_TEXT_LEN, "%s", text);
    }
    return 1;
}

extern "C" char *ethaddr_ntoa(const unsigned char *mac, char *buf)
{
    if (!mac || !buf)
        return nullptr;
    std::snprintf(buf, LIBCOMMON_MAC_TEXT_LEN, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return buf;
}
