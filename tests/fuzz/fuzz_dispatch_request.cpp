// Fuzz target: one control-socket request run by apmgrd's dispatcher and
// handlers. The input is the request as a client sends it (20-byte header,
// then data); it is handed over as the framing would, in a block of exactly
// the header and the data received, so a handler reading past msg_data_len
// shows under the sanitizers. The handlers run against the environment of
// dispatch_fuzz_env.h, and the database writes they queue are carried out,
// so request texts reach the SQL writers.
#include <cstdlib>
#include <cstring>

#include "cgi_dispatch.h"
#include "dispatch_fuzz_env.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < AC_MSG_HDR_LEN || size > 64 * 1024)
        return 0;
    dispatch_fuzz::before_each();

    AC_MSG_PKT hdr;
    std::memcpy(&hdr, data, AC_MSG_HDR_LEN);
    size_t len = hdr.msg_data_len > 0 ? size - AC_MSG_HDR_LEN : 0;
    if (hdr.msg_data_len > 0)
        hdr.msg_data_len = static_cast<int32_t>(len);
    auto *req = static_cast<AC_MSG_PKT *>(std::malloc(AC_MSG_HDR_LEN + len));
    if (!req)
        return 0;
    std::memcpy(req, &hdr, AC_MSG_HDR_LEN);
    std::memcpy(req->data, data + AC_MSG_HDR_LEN, len);

    cgi_dispatch_request(dispatch_fuzz::g_sock[0], req);
    std::free(req);
    dispatch_fuzz::after_each();
    return 0;
}
