// Diagnostics (ping, traceroute, packet capture) and the reader of the
// platform's log list. The programs are started without a shell, with
// argument vectors made of checked texts and numbers.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ac_env.h"
#include "mxu_sys.h"
#include "mxu_sys_internal.h"
#include "mxu_text_check.h"
#include "plat_proc.h"

namespace {

// Splits a command line at blanks into words; a trailing "&" marks a
// background start and is not a word.
std::vector<std::string> words(const std::string &line, bool &background)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        // Runs of blanks count as one separator: "ping  h &" gives "ping" and "h", with background
        // set.
        while (i < line.size() && line[i] == ' ')
            ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ')
            ++j;
        // Trailing blanks leave j equal to i, and this test keeps them from adding an empty word.
        if (j > i)
            out.emplace_back(line.substr(i, j - i));
        i = j;
    }
    // Only a separate last word "&" counts; an "&" attached to another word stays part of that
    // word.
    background = !out.empty() && out.back() == "&";
    if (background)
        out.pop_back();
    return out;
}

// The argument vector borrows the characters of the strings in w, so w must stay unchanged until
// doSystemExec returns. No shell sees the line, which also means that quotes or redirections in it
// would be passed on as plain words.
int run_line(const std::string &line, char *out, size_t size)
{
    bool background = false;
    std::vector<std::string> w = words(line, background);
    std::vector<const char *> argv;
    for (const auto &s : w)
        argv.push_back(s.c_str());
    // The vector has to end with a null pointer, the usual end mark of an exec argument list.
    argv.push_back(nullptr);
    return doSystemExec(argv.data(), background ? 1 : 0, out, size);
}

// Runs a diagnostic whose line is made of checked texts and numbers only.
int run_diag(const std::string &line, char *out, int size)
{
    AC_DBG("cmd:%s\n", line.c_str());
    // Only a negative result counts as failure; any other value is reported as AC_RET_OK. The cast
    // relies on the callers having refused sizes of zero or less.
    if (run_line(line, out, static_cast<size_t>(size)) < 0) {
        AC_ERR("invalid cmd [%s]\n", line.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Declared apart from its definition because GCC does not accept the attribute in this position on
// a definition. It lets the compiler check the arguments against the format.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    // A result longer than 511 characters is cut, so a longer command line needs a larger buffer
    // here.
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

} // namespace

// The family number itself becomes the switch: family 4, count 3, size 56 and wait 2 give "ping
// HOST -4 -c 3 -s 56 -W 2". The output goes to out.
extern "C" int mxu_get_ping_output(const MXU_PING_REQ *req, char *out, int size)
{
    if (!req || !out || size <= 0)
        return AC_RET_NULL_POINTER;
    // Emptied before the host check, so a caller that prints out after a refusal finds an empty
    // string.
    out[0] = '\0';
    if (!mxu::host_text(req->host, sizeof req->host)) {
        AC_ERR("invalid host\n");
        return AC_RET_INVALID_PARAM;
    }
    return run_diag(fmt("ping %s -%d -c %d -s %d -W %d", req->host, req->family, req->count,
                        req->size, req->wait),
                    out, size);
}

extern "C" int mxu_get_traceroute_output(const MXU_TRACEROUTE_REQ *req, char *out, int size)
{
    if (!req || !out || size <= 0)
        return AC_RET_NULL_POINTER;
    out[0] = '\0';
    // The host becomes part of a line that is later split at blanks, so it has to pass this check
    // before it is put in.
    if (!mxu::host_text(req->host, sizeof req->host)) {
        AC_ERR("invalid host\n");
        return AC_RET_INVALID_PARAM;
    }
    int rc = run_diag(fmt("traceroute %s -p %d -m %d -q %d -w %d", req->host, req->port,
                          req->max_hops, req->queries, req->wait),
                      out, size);
    if (rc == AC_RET_OK)
        AC_DBG("cmd:%s\n", out);
    return rc;
}

// Starts a capture in the background that writes to /tmp/tcpdump.pcap; nothing is returned through
// a buffer. An empty MAC or a zero port means that this filter is not wanted, and kind chooses the
// protocol part of the command.
extern "C" int mxu_get_tcpdump_output(const MXU_TCPDUMP_REQ *req)
{
    if (!req)
        return AC_RET_NULL_POINTER;
    if (req->kind < 1 || req->kind > 5)
        return AC_RET_OK;   // no such capture: nothing starts
    const bool mac = req->mac[0] != '\0';
    const bool port = req->port != 0;
    // The MAC is checked only when given, while the interface name is required for each kind.
    if (!mxu::plain_name(req->ifname, sizeof req->ifname) ||
        (mac && !mxu::mac_text(req->mac, sizeof req->mac))) {
        AC_ERR("invalid capture request\n");
        return AC_RET_INVALID_PARAM;
    }
    const char *i = req->ifname;
    const char *m = req->mac;
    const int p = req->port;
    std::string cmd;
    // Except for ARP, each kind has four forms: no filter, port only, MAC only, or both. The
    // branches test in that order, so the last one can rely on both being set.
    switch (req->kind) {
    case 1:
        if (!mac && !port)
            cmd = fmt("/usr/tcpdump -i %s  tcp[20:2]=0x4745 or tcp[20:2]=0x4854     -w /tmp/tcpdump.pcap &", i);
        else if (!mac)
            cmd = fmt("/usr/tcpdump -i %s  tcp[20:2]=0x4745 or tcp[20:2]=0x4854   and port %d   -w /tmp/tcpdump.pcap &", i, p);
        else if (!port)
            cmd = fmt("/usr/tcpdump -i %s  tcp[20:2]=0x4745 or tcp[20:2]=0x4854  and ether src or dst %s    -w /tmp/tcpdump.pcap &", i, m);
        else
            cmd = fmt("/usr/tcpdump -i %s  tcp[20:2]=0x4745 or tcp[20:2]=0x4854  and ether src or dst %s and port %d   -w /tmp/tcpdump.pcap &", i, m, p);
        break;
    // ARP has no ports, so a port in the request plays no part here and only the MAC decides the
    // form.
    case 2:
        if (!mac)
            cmd = fmt("/usr/tcpdump arp -i %s -w /tmp/tcpdump.pcap &", i);
        else
            cmd = fmt("/usr/tcpdump arp -i %s and ether src or dst  %s  -w /tmp/tcpdump.pcap &", i, m);
        break;
    case 3:
        if (!mac && !port)
            cmd = fmt("/usr/tcpdump udp  -i %s   -w /tmp/tcpdump.pcap &", i);
        else if (!mac)
            cmd = fmt("/usr/tcpdump udp  -i %s and port   %d   -w /tmp/tcpdump.pcap &", i, p);
        else if (!port)
            cmd = fmt("/usr/tcpdump udp  -i %s and ether src or dst %s   -w /tmp/tcpdump.pcap &", i, m);
        else
            cmd = fmt("/usr/tcpdump udp  -i %s and ether src or dst %s and port   %d   -w /tmp/tcpdump.pcap &", i, m, p);
        break;
    case 4:
        if (!mac && !port)
            cmd = fmt("/usr/tcpdump tcp  -i %s    -w /tmp/tcpdump.pcap &", i);
        else if (!mac)
            cmd = fmt("/usr/tcpdump tcp  -i %s  and port %d  -w /tmp/tcpdump.pcap &", i, p);
        else if (!port)
            cmd = fmt("/usr/tcpdump tcp  -i %s and  ether src or dst  %s   -w /tmp/tcpdump.pcap &", i, m);
        else
            cmd = fmt("/usr/tcpdump tcp  -i %s and  ether src or dst  %s and port   %d   -w /tmp/tcpdump.pcap &", i, m, p);
        break;
    case 5:
        if (!mac && !port)
            cmd = fmt("/usr/tcpdump   -i %s    -w /tmp/tcpdump.pcap &", i);
        else if (!mac)
            cmd = fmt("/usr/tcpdump   -i %s  port   %d   -w /tmp/tcpdump.pcap &", i, p);
        else if (!port)
            cmd = fmt("/usr/tcpdump   -i %s   and  ether src or dst %s   -w /tmp/tcpdump.pcap &", i, m);
        else
            cmd = fmt("/usr/tcpdump   -i %s   port   %d and ether src or dst %s   -w /tmp/tcpdump.pcap &", i, p, m);
        break;
    }
    AC_DBG("cmd:%s\n", cmd.c_str());
    // The trailing "&" makes this a background start without an output buffer. Its result is not
    // examined, so AC_RET_OK says that the request was accepted, not that the capture is running.
    run_line(cmd, nullptr, 0);
    return AC_RET_OK;
}

namespace {

// Types count from 1 and the table from 0, so type 4 reads names[3], "wan2". Outside 1 to 6 the
// result is null, which makes the list reader skip the line.
const char *log_type_name(int type)
{
    static const char *const names[] = {"system", "Web Filter", "wan1", "wan2", "wan3", "wan4"};
    return type >= 1 && type <= 6 ? names[type - 1] : nullptr;
}

// One line "time;type;text": false when it does not have that form (an
// empty time or text, or no number between the separators).
bool parse_log_line(const std::string &line, std::string &time, int &type, std::string &text)
{
    // "12:00;3;link up" gives time "12:00", type 3 and text "link up". The text is everything
    // after the second separator, so further semicolons stay in it.
    size_t semi = line.find(';');
    if (semi == 0 || semi == std::string::npos)
        return false;
    time = line.substr(0, semi);
    const char *num = line.c_str() + semi + 1;
    char *end = nullptr;
    long t = std::strtol(num, &end, 10);
    // The first test catches a missing number, as in "12:00;;x"; the second demands that the
    // separator follows the number directly.
    if (end == num || *end != ';')
        return false;
    type = static_cast<int>(t);
    text = std::string(end + 1);
    return !text.empty();
}

} // namespace

// Fills recs in file order with at most cap entries and puts their number in count. Filter 0 takes
// every type that has a name, any other value only that type.
extern "C" int mxu_syslog_get_lists(MXU_SYSLOG_REC *recs, int filter, int32_t *count, int cap)
{
    if (!recs || !count || cap < 0)
        return AC_RET_NULL_POINTER;
    std::memset(recs, 0, sizeof(MXU_SYSLOG_REC) * static_cast<size_t>(cap));
    *count = 0;
    FILE *f = std::fopen(ac_path("/var/logs.txt").c_str(), "r");
    if (!f) {
        AC_ERR("Failed to open /var/logs.txt!\n");
        return AC_RET_ERROR;
    }
    int n = 0;
    char *buf = nullptr;
    size_t bufsz = 0;
    ssize_t len;
    // The capacity is tested first, so no further line is read once recs is full, and a cap of 0
    // reads nothing.
    while (n < cap && (len = getline(&buf, &bufsz, f)) > 0) {
        std::string line(buf, static_cast<size_t>(len));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        std::string time, text;
        int type = 0;
        // A malformed line ends the reading instead of being skipped; the records found before it
        // are kept and the call still succeeds.
        if (!parse_log_line(line, time, type, text))
            break;
        const char *name = log_type_name(type);
        // Skipped lines do not advance n, so the filled records stay adjacent from the start of
        // recs.
        if ((filter != 0 && type != filter) || !name)
            continue;
        MXU_SYSLOG_REC &r = recs[n++];
        // snprintf cuts each text to its field and always terminates it.
        std::snprintf(r.type, sizeof r.type, "%s", name);
        std::snprintf(r.time, sizeof r.time, "%s", time.c_str());
        std::snprintf(r.text, sizeof r.text, "%s", text.c_str());
    }
    // getline allocates and enlarges this buffer as needed and reuses it for each line, so it is
    // freed once, after the loop.
    std::free(buf);
    std::fclose(f);
    *count = n;
    AC_DBG("log list length = %d\n", n);
    return AC_RET_OK;
}
