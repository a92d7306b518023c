/*
 * The AC-link thread as far as the engine's start needs it: its inflate
 * buffer and memory pool, and the wait for the link settings. Joining a
 * master AC comes with the slave link module, which replaces this file.
 */
#include <stdint.h>
#include <stdlib.h>

#include "acwtp.h"
#include "acwtp_main.h"
#include "acwtp_mempool.h"
#include "cfm.h"

uint8_t *uncompress_buf = nullptr;
CWMemoryPool *g_ac_client_mempool = nullptr;

namespace {

constexpr size_t kUncompressBufLen = 65400;
constexpr unsigned kPoolBlocks = 20;
constexpr unsigned kPoolBlockSize = 0x73400; /* 472,064 bytes */
constexpr unsigned kRetrySecs = 5;

} // namespace

void *thread_local_ac_handle(void *)
{
    uncompress_buf = static_cast<uint8_t *>(calloc(1, kUncompressBufLen));
    g_ac_client_mempool = static_cast<CWMemoryPool *>(calloc(1, sizeof(CWMemoryPool)));
    if (!g_ac_client_mempool) {
        free(uncompress_buf);
        uncompress_buf = nullptr;
        exit(0);
    }
    CWPool_init(g_ac_client_mempool, kPoolBlocks, kPoolBlockSize);

    for (;;) {
        char port[128];
        /* A readable settings file would start a join; until the slave link
         * exists the thread only keeps looking. */
        (void)GetIniFileValue("/var/config_ac.cfg", "port", port, sizeof port);
        ac_sleep(kRetrySecs);
    }
    return nullptr;
}
