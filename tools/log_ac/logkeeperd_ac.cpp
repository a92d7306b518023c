/*
 * logkeeperd: the controller's system log server. Receives log records on
 * its SysV log queue and keeps the newest 2000 in the log database
 * (log_sql.h). The main thread receives and queues; one detached drain
 * thread per burst stores the queued records. SIGTERM stops it in order:
 * what was received is stored first.
 */
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>

#include "ac_env.h"
#include "acwtp_mempool.h"
#include "acwtp_process.h"
#include "libcommon.h"
#include "log_sql.h"
#include "vos_list.h"

namespace {

/* One message of the log queue: the type, then the text. */
struct log_queue_msg {
    long type;
    char text[LOG_TEXT_LEN];
};

/* One queued record (a pool block). */
struct log_record {
    struct list_node list;
    struct log_queue_msg msg;
};

constexpr unsigned kPoolBlocks = 1000;
constexpr unsigned kPoolBlockSize = 512;
static_assert(sizeof(struct log_record) <= kPoolBlockSize, "a record fits a pool block");

CWMemoryPool mempool;
pthread_mutex_t g_log_mutex = PTHREAD_MUTEX_INITIALIZER;
struct list_node g_log_list_queue = {&g_log_list_queue, &g_log_list_queue};
int pthread_create_one = 0; /* 1 while a drain thread runs */

bool stored_type(long type)
{
    return (type >= 1 && type <= 7) || type == 9 || type == 177;
}

constexpr long kClearType = 160;

/* Stores the queued records, oldest first, and returns their blocks to the
 * pool. The caller holds g_log_mutex. */
void drain_queued(void)
{
    if (list_empty(&g_log_list_queue))
        return;
    sqlite_log_pass_begin();
    struct list_node *pos, *n;
    list_for_each_safe(pos, n, &g_log_list_queue) {
        auto *rec = list_entry(pos, struct log_record, list);
        if (stored_type(rec->msg.type))
            sqlite_log_store(rec->msg.type, rec->msg.text, sizeof rec->msg.text);
        else if (rec->msg.type == kClearType)
            sqlite_log_clear();
        list_del(pos);
        CWPool_free(&mempool, rec);
    }
    sqlite_log_pass_end();
}

void *ac_log_queue_out(void *)
{
    pthread_mutex_lock(&g_log_mutex);
    drain_queued();
    pthread_create_one = 0;
    pthread_mutex_unlock(&g_log_mutex);
    return nullptr;
}

/*
 * The orderly stop (SIGTERM). Exactly one thread ends the process: the one
 * that claims the end first (g_end). The main thread claims it as it begins
 * to receive, or when its start-up fails; from then on the stop thread sets
 * g_stopping and wakes it out of its receive, and the main thread stores
 * whatever it took off the queue (after a drain pass in progress) and ends
 * the process. A stop that comes before that claims the end for the stop
 * thread, which ends the process at once (nothing was received yet); the
 * main thread, finding the end claimed, only waits for it. Messages not yet
 * received stay on the kernel's queue for the next start.
 */
enum end_owner : int {
    kEndOpen,      /* nobody has claimed the end yet */
    kMainReceives, /* the main thread ends the process after its receive */
    kMainFails,    /* the main thread ends the process: its start-up failed */
    kStopEnds,     /* the stop thread ends the process */
};
std::atomic<int> g_end{kEndOpen};
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_receive_ended{false};
pthread_t g_main_thread;

void wake_entry(int) {}

/* Claims the end for `owner`; otherwise returns who holds it. */
int claim_end(int owner)
{
    int held = kEndOpen;
    return g_end.compare_exchange_strong(held, owner) ? owner : held;
}

/* For the thread that did not claim the end: the other one is ending the
 * process. */
[[noreturn]] void wait_for_the_end(void)
{
    for (;;)
        pause();
}

/* The stop thread's part; returns only when it ends the process itself. */
void stop_receiving(void)
{
    g_stopping.store(true);
    const int owner = claim_end(kStopEnds);
    if (owner == kStopEnds)
        return;
    if (owner == kMainReceives) {
        /* A wake-up that lands just before msgrcv is entered is missed:
         * repeat it until the main thread has left its receive. */
        while (!g_receive_ended.load()) {
            pthread_kill(g_main_thread, SIGRTMIN);
            ac_usleep(10000);
        }
    }
    wait_for_the_end();
}

/* The main thread's end when its start-up fails (status 255 or 1). */
[[noreturn]] void end_at_start_up(int status)
{
    if (claim_end(kMainFails) != kMainFails)
        wait_for_the_end();
    ac_orderly_exit(status);
}

/* The main thread's part: the last records, then the end. */
[[noreturn]] void stop_after_receiving(void)
{
    /* Wake-ups still on their way must not interrupt the database writes. */
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &wake, nullptr);
    g_receive_ended.store(true);
    pthread_mutex_lock(&g_log_mutex);
    drain_queued();
    sqlite_log_exit();
    ac_orderly_exit(0);
}

void ac_log_queue_in(const struct log_queue_msg *msg)
{
    pthread_mutex_lock(&g_log_mutex);
    auto *rec = static_cast<struct log_record *>(CWPool_alloc(&mempool, sizeof(struct log_record)));
    if (!rec) {
        pthread_mutex_unlock(&g_log_mutex);
        return;
    }
    memset(rec, 0, sizeof *rec);
    INIT_LIST_HEAD(&rec->list);
    rec->msg = *msg;
    list_add_tail(&rec->list, &g_log_list_queue);
    if (pthread_create_one != 1) {
        pthread_t tid;
        /* When the thread cannot start, the next message tries again. */
        if (pthread_create(&tid, nullptr, ac_log_queue_out, nullptr) == 0) {
            pthread_detach(tid);
            pthread_create_one = 1;
        }
    }
    pthread_mutex_unlock(&g_log_mutex);
}

} // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    memset(&mempool, 0, sizeof mempool);
    g_main_thread = pthread_self();
    struct sigaction wake;
    memset(&wake, 0, sizeof wake);
    wake.sa_handler = wake_entry; /* no SA_RESTART: the receive returns EINTR */
    sigemptyset(&wake.sa_mask);
    sigaction(SIGRTMIN, &wake, nullptr);
    static const int term[] = {SIGTERM, 0};
    acwtp_install_signals(term, nullptr, nullptr);
    start_orderly_stop(stop_receiving, "logkeeperd");

    char addr[LIBCOMMON_NETWORK_TEXT_LEN];
    while (!check_network(addr))
        ac_sleep(1);
    printf("%s check network %s success\n", "log_ac/logkeeperd_ac", addr);
    ac_sleep(1);

    int rc = sqlite_log_init();
    if (rc != 0) {
        printf(rc == -2 ? "table create error\n" : "sqlite init error\n");
        end_at_start_up(255);
    }

    /* The queue's key is the program's own installed path: senders compute it
     * the same way. */
    char self[512];
    key_t key = ac_path(self, sizeof self, "/bin/logkeeperd") == 0 ? ftok(self, 0) : static_cast<key_t>(-1);
    int qid = key == static_cast<key_t>(-1) ? -1 : msgget(key, IPC_CREAT | 0666);
    if (qid < 0) {
        printf("logkeeprd:msgget error\n");
        end_at_start_up(1);
    }

    pthread_mutex_lock(&g_log_mutex);
    CWPool_init(&mempool, kPoolBlocks, kPoolBlockSize);
    pthread_mutex_unlock(&g_log_mutex);

    /* A stop that came first ends the process on the stop thread. */
    if (claim_end(kMainReceives) != kMainReceives)
        wait_for_the_end();
    while (!g_stopping.load()) {
        struct log_queue_msg msg;
        memset(&msg, 0, sizeof msg);
        /* MSG_NOERROR cuts a longer message to the text's size: without it
         * the kernel leaves such a message at the head of the queue and every
         * receive fails, so nothing behind it would ever be read. */
        if (msgrcv(qid, &msg, sizeof msg.text, 0, MSG_NOERROR) < 0) {
            if (errno != EINTR)
                ac_usleep(1000);
            continue;
        }
        ac_log_queue_in(&msg);
    }
    stop_after_receiving();
}
