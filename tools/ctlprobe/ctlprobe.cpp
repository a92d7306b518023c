// ctlprobe: asks the controller daemon for one of its debug dumps over the
// control socket. One word on the command line: "tag", "user" or "tmp".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cgi_socket_handle.h"

namespace {

constexpr uint16_t SET_AC_DEBUG = 149;

struct DumpWord {
    const char *word;
    uint16_t kind;  // high byte of ac_msg_type
};

constexpr DumpWord kDumps[] = {
    {"tag", 1},   // the joined-AP table
    {"user", 2},  // the client table
    {"tmp", 3},   // APs whose AP-login policy is "pswd"
};

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);

    if (argc < 2) {
        printf("ERROR: invalid arguments of [opt] !\n");
        return 0;
    }
    const DumpWord *dump = nullptr;
    for (const auto &d : kDumps) {
        if (std::strcmp(argv[1], d.word) == 0)
            dump = &d;
    }
    if (!dump)
        return 0;

    // The daemon does not read the data; it is sent as the tool always has.
    static const char kData[] = "123456";
    constexpr int data_len = sizeof(kData) - 1;
    auto *req = static_cast<AC_MSG_PKT *>(std::calloc(1, AC_MSG_HDR_LEN + data_len));
    if (!req)
        return 0;
    req->ap_flag = 1;
    req->action = 0;
    req->ac_msg_type = static_cast<uint16_t>((dump->kind << 8) | SET_AC_DEBUG);
    req->ap_num = 1;
    req->msg_data_len = data_len;
    std::memcpy(req->data, kData, data_len);

    // The acknowledgement's type is 150, not the request's type + 1, so the
    // result is 0 even when the daemon answered; nothing follows from it.
    AC_MSG_PKT *reply = nullptr;
    (void)cgi_send_and_recv_msg(req, &reply);
    std::free(reply);
    std::free(req);
    return 0;
}
