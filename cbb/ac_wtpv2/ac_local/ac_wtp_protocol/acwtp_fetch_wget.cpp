#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "ac_env.h"
#include "ac_spawn.h"
#include "acwtp_client.h"
#include "acwtp_client_fetch.h"
#include "portal_page_text.h"

namespace {

constexpr size_t kMasterPathMax = 63;
/* Longest path the URL takes at all (picture paths are longer than 63). */
constexpr size_t kUrlPathMax = 255;

bool path_char_ok(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-';
}

bool url_path_ok(const char *path, size_t most)
{
    if (!path || !*path || strstr(path, ".."))
        return false;
    size_t n = 0;
    for (const char *p = path; *p; ++p, ++n)
        if (n >= most || !path_char_ok(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

/* Starting wget and a first answer can take a second or two on a busy
 * machine: no fetch wait is cut below this, however small the scale. */
constexpr long long kFetchFloorMs = 5000;

long long fetch_wait_ms(int secs)
{
    if (secs <= 0)
        return kFetchFloorMs;
    long s = 0;
    long us = 0;
    ac_scale_delay(secs, 0, &s, &us);
    const long long scaled = static_cast<long long>(s) * 1000 + us / 1000;
    const long long floor = std::min(kFetchFloorMs, static_cast<long long>(secs) * 1000);
    return std::max(scaled, floor);
}

} // namespace

bool ac_master_path_ok(const char *path)
{
    return url_path_ok(path, kMasterPathMax);
}

bool ac_plain_name_ok(const char *name, size_t field)
{
    if (!name)
        return false;
    /* It must end inside its field; then the portal's own rule for names. */
    const size_t n = strnlen(name, field);
    return n < field && portal_plain_name(std::string_view(name, n));
}

ac_fetch_bounds ac_fetch_bounds_of(int read_secs, int deadline_secs, unsigned long long max_bytes)
{
    ac_fetch_bounds b;
    b.read_ms = fetch_wait_ms(read_secs);
    b.deadline_ms = fetch_wait_ms(deadline_secs);
    b.max_bytes = max_bytes;
    return b;
}

int ac_fetch_url(const char *ip, uint16_t port, const char *path, const char *out, const ac_fetch_bounds &b)
{
    struct in_addr a;
    if (!ip || inet_pton(AF_INET, ip, &a) != 1 || port == 0) {
        AC_ERR("no usable master address to fetch from\n");
        return -1;
    }
    if (!url_path_ok(path, kUrlPathMax) || !out || !*out) {
        AC_ERR("refused to fetch a path that is not a plain path\n");
        return -1;
    }
    if (b.max_bytes == 0 || b.deadline_ms <= 0) {
        AC_ERR("refused to fetch %s without a bound\n", path);
        return -1;
    }
    const std::string url = "http://" + std::string(ip) + ":" + std::to_string(port) + "/" + path;
    const std::string target = ac_path(out);
    const std::string part = target + ".part";
    /* wget takes whole seconds. */
    const std::string read_secs = std::to_string(b.read_ms > 0 ? (b.read_ms + 999) / 1000 : 1);
    /* One try: the callers decide about repeating; no proxy: the master is
     * on the controller's own network. */
    const char *argv[] = {"wget", "-q", "-t", "1", "--no-proxy", "-T", read_secs.c_str(), "-O", part.c_str(),
                          url.c_str(), nullptr};
    /* wget's own time-out ends a silent server, not one that trickles: the
     * deadline here ends any fetch. */
    ac_run_limits lim{};
    lim.deadline_ms = b.deadline_ms;
    lim.max_file_bytes = b.max_bytes;
    lim.while_waiting = ac_link_while_busy;
    int rc = ac_run_program_limited(argv, &lim);
    if (rc == AC_RUN_NOT_STARTED)
        AC_ERR("invalid cmd [wget]: %s\n", strerror(errno));
    else if (rc == AC_RUN_TOO_LARGE)
        AC_ERR("%s is larger than the %llu bytes it may have\n", path, b.max_bytes);
    if (rc == 0 && rename(part.c_str(), target.c_str()) != 0) {
        AC_ERR("cannot put the fetched %s in place: %s\n", out, strerror(errno));
        rc = -1;
    }
    if (rc != 0) {
        unlink(part.c_str());
        AC_ERR("fetch of %s into %s failed (%d)\n", path, out, rc);
    }
    return rc < 0 ? -1 : rc;
}

int ac_fetch_from_master(const char *path, const char *out, const ac_fetch_bounds &b)
{
    char ip[sizeof g_serv_ip + 1] = {0};
    memcpy(ip, g_serv_ip, sizeof g_serv_ip);
    return ac_fetch_url(ip, g_tftp_port, path, out, b);
}
