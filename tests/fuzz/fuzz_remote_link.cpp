// Fuzz target: one packet as apremoted's receive thread hands it on (header
// and msg_len payload bytes, the trailer already taken off), through the
// master's receive check (limits, checksum, bounded inflation) and then the
// routing and the handler of its kind, from a registered slave's link that
// a relay awaits.
#include <semaphore.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "acwtp.h"
#include "fuzz_target.h"
#include "remote_ac_mib.h"
#include "remote_ac_msg.h"
#include "remote_await.h"
#include "remote_udp.h"
#include "remote_upgrade.h"

namespace {

const uint8_t kIp[4] = {127, 0, 0, 1};

void setup_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Pictures go under a root that does not exist: never into a real web
    // root, and nothing is left behind.
    setenv("AC_ROOT", "/nonexistent/fuzz_remote_link", 1);
    ac_config_htable_init();
    remote_msg_queue_init();
    sem_init(&p_remote[P_UPGRADE].sem, 0, 0);
    remote_upgrade_queue_init();
}

void register_slave()
{
    ac_node_view v;
    if (ac_config_view(kIp, 4000, &v) && v.status != AC_LINK_DOWN)
        return;
    config_ac rec;
    memset(&rec, 0, sizeof rec);
    rec.mac[5] = 1;
    ac_config_add(1, kIp, 4000, &rec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup_once();
    if (size < AC_LINK_HDR_LEN || size > REMOTE_RECV_BUF_LEN)
        return 0;
    // As the receive thread sizes it: the packet, or its plain data if larger.
    uint32_t data_len;
    memcpy(&data_len, data + offsetof(ac_udp_pkt, data_len), 4);
    size_t room = size;
    if (data_len <= REMOTE_DATA_MAX && AC_LINK_HDR_LEN + data_len > room)
        room = AC_LINK_HDR_LEN + data_len;
    std::vector<uint8_t> buf(room, 0);
    memcpy(buf.data(), data, size);
    static std::vector<uint8_t> inflate(REMOTE_UNCOMPRESS_BUF_LEN);
    if (remote_link_data_check(buf.data(), room, inflate.data()) != AC_RET_OK)
        return 0;
    register_slave();
    // As if a relay awaited this packet's answer and one picture, so that the
    // handlers behind that gate run too.
    ac_udp_pkt hdr;
    memcpy(&hdr, buf.data(), sizeof hdr);
    remote_await_clear();
    remote_await_relay(kIp, 4000, hdr.seq_num, hdr.reserve, {true, 1});
    udp_queue_in("127.0.0.1", 4000, reinterpret_cast<ac_udp_pkt *>(buf.data()));
    // Drop what the handlers queued for the main thread.
    while (REMOTE_MSG_QUEUE *n = remote_msg_queue_take())
        remote_msg_node_free(n);
    return 0;
}
