// Host build of the configuration command's file operations: the settings
// live in the store file under the root, so "cfm show" and "cfm Upload" can be
// carried out there without touching the host.
#include "cfm_cmd.h"

#include <cctype>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "ac_env.h"
#include "plat_io.h"

namespace ac::platform {

namespace {

constexpr const char *kStore = "/etc/cfm.conf";
constexpr const char *kUrlStore = "/etc/cfm_url.conf";

bool plain_path(std::string_view p)
{
    if (p.size() < 2 || p.front() != '/' || p.find("..") != std::string_view::npos)
        return false;
    for (char ch : p) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-'))
            return false;
    }
    return true;
}

// Writes data into the file in place (truncating it), so an existing file
// keeps its owner and mode.
void write_in_place(const std::string &appliance_path, std::string_view data)
{
    std::string fs = ac_path(appliance_path);
    int fd = ::open(fs.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    while (!data.empty()) {
        ssize_t w = ::write(fd, data.data(), data.size());
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        data.remove_prefix(static_cast<size_t>(w));
    }
    ::close(fd);
}

void take_over(const char *from, const char *to)
{
    auto text = read_file(ac_path(from));
    if (text)
        atomic_write(ac_path(to), *text);
}

} // namespace

void host_cfm_command(std::string_view line)
{
    constexpr std::string_view show = "cfm show ", urlshow = "cfm urlshow ";
    if (line.substr(0, show.size()) == show) {
        std::string_view path = line.substr(show.size());
        if (plain_path(path))
            write_in_place(std::string(path), read_file(ac_path(kStore)).value_or(""));
    } else if (line.substr(0, urlshow.size()) == urlshow) {
        std::string_view path = line.substr(urlshow.size());
        if (plain_path(path))
            write_in_place(std::string(path), read_file(ac_path(kUrlStore)).value_or(""));
    } else if (line == "cfm Upload") {
        take_over("/webroot/default.cfg", kStore);
        take_over("/webroot/default_url.cfg", kUrlStore);
    }
}

} // namespace ac::platform
