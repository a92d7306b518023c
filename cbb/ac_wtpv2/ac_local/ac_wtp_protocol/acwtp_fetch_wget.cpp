#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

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

int ac_fetch_url(const char *ip, uint16_t port, const char *path, const char *out, int timeout_secs)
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
    const std::string url = "http://" + std::string(ip) + ":" + std::to_string(port) + "/" + path;
    const std::string target = ac_path(out);
    const std::string part = target + ".part";
    const std::string secs = std::to_string(timeout_secs);
    /* One try: the callers decide about repeating; no proxy: the master is
     * on the controller's own network. */
    std::vector<const char *> argv = {"wget", "-q", "-t", "1", "--no-proxy"};
    if (timeout_secs > 0) {
        argv.push_back("-T");
        argv.push_back(secs.c_str());
    }
    argv.push_back("-O");
    argv.push_back(part.c_str());
    argv.push_back(url.c_str());
    argv.push_back(nullptr);
    /* wget ends on its own time-out; the bound only catches a hang. */
    const int bound = timeout_secs > 0 ? timeout_secs * 4 + 10 : 0;
    int rc = ac_run_program(argv.data(), nullptr, bound);
    if (rc == -1)
        AC_ERR("invalid cmd [wget]: %s\n", strerror(errno));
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

int ac_fetch_from_master(const char *path, const char *out, int timeout_secs)
{
    char ip[sizeof g_serv_ip + 1] = {0};
    memcpy(ip, g_serv_ip, sizeof g_serv_ip);
    return ac_fetch_url(ip, g_tftp_port, path, out, timeout_secs);
}
