// fake_master: a master AC for trying a slave by hand. Listens on 127.0.0.1
// (the given port, else a free one, printed), admits the slave of the given
// model type, answers its echoes and prints one line per packet it sends,
// until interrupted.
//
//   fake_master [-p port] [-t type]
#include "fake_master.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

} // namespace

int main(int argc, char **argv)
{
    actest::FakeMaster::Options o;
    for (int c; (c = getopt(argc, argv, "p:t:")) != -1;) {
        if (c == 'p')
            o.port = static_cast<uint16_t>(std::atoi(optarg));
        else if (c == 't')
            o.type = static_cast<uint16_t>(std::atoi(optarg));
        else {
            std::fprintf(stderr, "usage: fake_master [-p port] [-t type]\n");
            return 2;
        }
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    actest::FakeMaster m(o);
    std::printf("listening on 127.0.0.1:%u\n", m.port());
    std::fflush(stdout);
    size_t shown = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto all = m.packets();
        for (; shown < all.size(); ++shown) {
            const actest::LinkPacket &p = all[shown];
            std::printf("conn %d msg_type 0x%04x seq %u data_len %u%s\n", p.connection, p.msg_type(), p.seq(),
                        p.data_len(), p.inflated_ok && p.trailer_ok ? "" : " (malformed)");
        }
        std::fflush(stdout);
    }
    return 0;
}
