// Host build of the platform's system log: a line in "/var/log/messages"
// and, when logkeeperd runs, a record on its log queue.
#include "libcommon.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/ipc.h>
#include <sys/msg.h>

#include "ac_env.h"
#include "plat_io.h"

using namespace ac::platform;

namespace {

constexpr size_t kLogTextLen = 256; // text bytes of one log queue record

struct LogQueueRecord {
    long type;
    char text[kLogTextLen];
};

void send_to_log_queue(int type, const std::string &text)
{
    if (type <= 0) // message types must be positive; logkeeperd drops others anyway
        return;
    key_t key = ::ftok(ac_path("/bin/logkeeperd").c_str(), 0);
    if (key == static_cast<key_t>(-1))
        return;
    // Only logkeeperd creates its queue: no IPC_CREAT here.
    int id = ::msgget(key, 0);
    if (id < 0)
        return;
    LogQueueRecord rec{};
    rec.type = type;
    size_t n = text.size() < kLogTextLen - 1 ? text.size() : kLogTextLen - 1;
    std::memcpy(rec.text, text.data(), n);
    ::msgsnd(id, &rec, sizeof rec.text, IPC_NOWAIT);
}

} // namespace

extern "C" void qxSyslog(int type, const char *fmt, ...)
{
    if (!fmt)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::string text = one_line(vformat(fmt, ap));
    va_end(ap);
    {
        static std::mutex messages_mutex;
        std::lock_guard<std::mutex> hold(messages_mutex);
        append_line(ac_path("/var/log/messages"), std::to_string(type) + "\t" + text);
    }
    send_to_log_queue(type, text);
}
