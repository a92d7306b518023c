/*
 * Slave firmware upgrade (see remote_upgrade.h): the queue, the passes of
 * the upgrade thread, the slaves' answers and the waits.
 */
#include "remote_upgrade.h"

#include <semaphore.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ac_env.h"
#include "ac_link_models.h"
#include "acwtp.h"
#include "acwtp_client_pkt.h"
#include "acwtp_process.h"
#include "config_ap_type.h"
#include "remote_ac_msg.h"
#include "remote_udp.h"

namespace {

// The queue is P_UPGRADE's work list: its list, list_lock and list_len.
#define g_upgrade_lock (p_remote[P_UPGRADE].list_lock)
// The list head lives inside the thread's own p_remote slot, so the macros name shared state; hold
// g_upgrade_lock to touch the list or its length.
#define g_upgrade_list (p_remote[P_UPGRADE].list)
#define g_upgrade_len (p_remote[P_UPGRADE].list_len)

// Added to the clock to form an entry's key and never reset by the queue's init, so two slaves
// queued within one second still get different keys.
uint32_t g_upgrade_counter GUARDED_BY(g_upgrade_lock) = 0;
// Calls to slave state, link, timers and web interface go through this table. It has no lock of
// its own, and its pointers are null until remote_upgrade_set_ops has run.
remote_upgrade_ops g_ops{};

/* The agent's own functions behind the ops. */
bool agent_slave_get(const uint8_t ip[4], uint16_t port, uint8_t *status, uint16_t *type)
{
    // Works on a copy of the node; status and type are left untouched when the slave is not known,
    // so callers must check the result or preset them.
    ac_node_view v;
    if (!ac_config_view(ip, port, &v))
        return false;
    *status = v.status;
    *type = v.type;
    return true;
}

int agent_send(const uint8_t ip[4], uint16_t port, const uint8_t *pkt, size_t len)
{
    // The link adds the trailer itself: hand it the packet without one.
    if (len < AC_LINK_HDR_LEN + AC_LINK_TRAILER_LEN || len > AC_LINK_HDR_LEN + 1024)
        return AC_RET_ERROR;
    // Aligned because the bytes are accessed as an ac_udp_pkt below. The whole packet is copied,
    // old trailer included, so there is room for the link to write its trailer over the same
    // place.
    alignas(ac_udp_pkt) uint8_t buf[AC_LINK_HDR_LEN + 1024];
    memcpy(buf, pkt, len);
    ac_udp_pkt *p = reinterpret_cast<ac_udp_pkt *>(buf);
    // The built packet's msg_len counts its trailer. Without this subtraction the link would
    // append a second trailer behind the first and the length would be wrong.
    p->msg_len -= AC_LINK_TRAILER_LEN;
    return send_remote_udp_data(ip, port, p);
}

void agent_arm(void (*fn)(int), int arg, unsigned secs)
{
    remote_ac_msged_timeout(fn, arg, static_cast<int>(secs), 0);
}

uint16_t agent_seq(void)
{
    return static_cast<uint16_t>(get_seq_num());
}

int agent_reply(int fd, int type, const void *data, int len)
{
    return send_msg_to_cgi(fd, type, data, len);
}

// Address and port together identify a slave, since several slaves may share one address.
bool same_slave(const remote_ac_info &a, const uint8_t ip[4], uint16_t port)
{
    return a.port == port && memcmp(a.ip, ip, 4) == 0;
}

// Returns a pointer into the live queue, valid only while the lock is held, because another thread
// may free the entry afterwards.
remote_ac_info_list *find_ip_locked(const uint8_t ip[4], uint16_t port) REQUIRES(g_upgrade_lock)
{
    for (list_node *p = g_upgrade_list.next; p != &g_upgrade_list; p = p->next) {
        remote_ac_info_list *e = container_of(p, remote_ac_info_list, list);
        if (same_slave(e->info_ac, ip, port))
            return e;
    }
    return nullptr;
}

// Timers carry this key instead of a pointer: when a timer fires after its entry was freed, the
// search finds nothing and the callout ends harmlessly.
remote_ac_info_list *find_time_locked(uint32_t key) REQUIRES(g_upgrade_lock)
{
    for (list_node *p = g_upgrade_list.next; p != &g_upgrade_list; p = p->next) {
        remote_ac_info_list *e = container_of(p, remote_ac_info_list, list);
        if (e->time == key)
            return e;
    }
    return nullptr;
}

// Unlinks, counts down and frees in one place so that list and length cannot drift apart. The
// entry must not be used afterwards; callers needing its address or key read them first.
void remove_locked(remote_ac_info_list *e) REQUIRES(g_upgrade_lock)
{
    list_del(&e->list);
    --g_upgrade_len;
    free(e);
}

/* The staged image's type from the first line of its type file (at most 31
 * characters); 0 when the file cannot be read or holds no number. */
long staged_type(bool report)
{
    FILE *f = fopen(ac_path(REMOTE_IMAGE_TYPE_FILE).c_str(), "r");
    if (!f) {
        if (report)
            perror("fopen");
        return 0;
    }
    // Leaves 31 characters and the terminator. The result stays a long so that callers can check
    // its range before narrowing it to the 16-bit type.
    char line[32] = {0};
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    return got ? strtol(line, nullptr, 10) : 0;
}

// Gives the path without the ac_path prefix; callers add that themselves when they open, stat or
// unlink the file.
std::string image_path(const char *model)
{
    return std::string("/var/") + model + "_image";
}

/* The entry of a callout's key and its slave's status, under the lock;
 * null when either is gone. */
remote_ac_info_list *entry_and_status(int key, uint8_t *status) REQUIRES(g_upgrade_lock)
{
    remote_ac_info_list *e = find_time_locked(static_cast<uint32_t>(key));
    uint16_t type = 0;
    if (!e || !g_ops.slave_get(e->info_ac.ip, e->info_ac.port, status, &type))
        return nullptr;
    return e;
}

/* The receiving and upgrading waits: a slave still in `step` after 240 s
 * has failed. */
void step_timeout(int key, uint8_t step)
{
    // The post is remembered and made after the guard's block, so the upgrade thread does not wake
    // only to wait for this lock.
    bool post = false;
    {
        ac_lock_guard g(g_upgrade_lock);
        uint8_t status = 0;
        remote_ac_info_list *e = entry_and_status(key, &status);
        if (!e)
            return;
        if (status == AC_LINK_DOWN) {
            remove_locked(e);
            post = true;
        } else if (status == step) {
            g_ops.set_status(e->info_ac.ip, e->info_ac.port, AC_UPGRADE_FAILED);
            remove_locked(e);
            post = true;
        }
    }
    if (post)
        remote_upgrade_post();
}

} // namespace

void remote_upgrade_set_ops(const remote_upgrade_ops *ops)
{
    // The table is copied, so the caller's may be a local as in remote_upgrade_queue_init. The
    // write takes no lock, so make it before other threads use the ops.
    g_ops = *ops;
}

// Must run before anything is queued or searched: the list walks end on meeting the head again,
// which needs the head to point at itself. Entries already queued would be dropped without being
// freed.
void remote_upgrade_queue_init(void)
{
    {
        ac_lock_guard g(g_upgrade_lock);
        INIT_LIST_HEAD(&g_upgrade_list);
        g_upgrade_len = 0;
    }
    const remote_upgrade_ops agent = {agent_slave_get, ac_config_update_status, agent_send, agent_arm,
                                      remote_ac_msged_untimeout, agent_seq, agent_reply};
    remote_upgrade_set_ops(&agent);
}

// Each post allows one pass of handle_upgrade_queue; posts made during a pass are counted by the
// semaphore and not lost.
void remote_upgrade_post(void)
{
    sem_post(&p_remote[P_UPGRADE].sem);
}

bool remote_upgrade_wait(unsigned secs)
{
    struct timespec ts;
    // sem_timedwait takes an absolute CLOCK_REALTIME deadline. Being computed once, it is not
    // pushed back when a signal interrupts the wait and the loop retries.
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += secs;
    while (sem_timedwait(&p_remote[P_UPGRADE].sem, &ts) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

int remote_ac_upgrade_list_add(const remote_ac_info *slave)
{
    if (!slave)
        return AC_RET_ERROR;
    ac_lock_guard g(g_upgrade_lock);
    // Checked under the same lock as the insertion, so concurrent callers cannot push the queue
    // past its limit.
    if (g_upgrade_len >= REMOTE_UPGRADE_QUEUE_MAX)
        return AC_RET_ERROR;
    auto *e = static_cast<remote_ac_info_list *>(calloc(1, sizeof(remote_ac_info_list)));
    if (!e)
        return AC_RET_ERROR;
    // With the clock at 1000 and the counter at 4 the key is 1004; a second slave in that second
    // gets 1005. Since the counter rises with each entry, keys stay distinct as long as the clock
    // does not step back.
    e->time = static_cast<uint32_t>(time(nullptr)) + g_upgrade_counter++;
    e->info_ac = *slave;
    // Added at the tail, so passes serve slaves in the order they were queued.
    list_add_tail(&e->list, &g_upgrade_list);
    ++g_upgrade_len;
    return AC_RET_OK;
}

int remote_ac_update_list_del(const uint8_t ip[4], uint16_t port)
{
    ac_lock_guard g(g_upgrade_lock);
    remote_ac_info_list *e = find_ip_locked(ip, port);
    if (!e)
        return AC_RET_ERROR;
    remove_locked(e);
    return AC_RET_OK;
}

// Hands out a copy, since the entry may be freed once the lock is released. The copy's list links
// still point into the queue and must not be followed; out may be null for a mere test.
bool remote_ac_update_list_find_by_ip(const uint8_t ip[4], uint16_t port, remote_ac_info_list *out)
{
    ac_lock_guard g(g_upgrade_lock);
    const remote_ac_info_list *e = find_ip_locked(ip, port);
    if (e && out)
        *out = *e;
    return e != nullptr;
}

bool remote_ac_update_list_find_by_time(uint32_t key, remote_ac_info_list *out)
{
    ac_lock_guard g(g_upgrade_lock);
    const remote_ac_info_list *e = find_time_locked(key);
    if (e && out)
        *out = *e;
    return e != nullptr;
}

// Takes the lock itself; code already holding it reads g_upgrade_len directly.
int remote_ac_update_list_len(void)
{
    ac_lock_guard g(g_upgrade_lock);
    return g_upgrade_len;
}

int destroy_image(void)
{
    const long type = staged_type(true);
    // The range is checked before the cast: a file holding 65537 would otherwise become type 1 and
    // select another model's image.
    const char *model = type > 0 && type <= 0xffff ? ac_link_model_name(static_cast<uint16_t>(type)) : nullptr;
    if (!model)
        return AC_RET_ERROR;
    // The type file stays: the web interface writes it with the next image.
    if (unlink(ac_path(image_path(model)).c_str()) != 0 && errno != ENOENT)
        AC_ERR("remove %s: %s\n", image_path(model).c_str(), strerror(errno));
    return AC_RET_OK;
}

int get_image_file_info(uint16_t type, config_image_file *out)
{
    const char *model = ac_link_model_name(type);
    if (!model || !out)
        return AC_RET_ERROR;
    // The name reported in out is this path without the ac_path prefix, while stat looks at the
    // prefixed one.
    const std::string path = image_path(model);
    struct stat st;
    if (stat(ac_path(path).c_str(), &st) != 0) {
        AC_ERR("file not exited.\n");
        return AC_RET_ERROR;
    }
    // Clears the whole record first, because it is sent as raw bytes and would otherwise carry
    // leftover stack contents behind the name.
    memset(out, 0, sizeof *out);
    snprintf(out->filename, sizeof out->filename, "%s", path.c_str());
    out->size = static_cast<uint32_t>(st.st_size);
    return AC_RET_OK;
}

// Fails, without sending, when the type has no model name or its image cannot be found;
// handle_upgrade_queue then marks the slave failed and drops it.
int send_upgrade_req_remote_ac(const uint8_t ip[4], uint16_t port, uint16_t type)
{
    config_image_file file;
    if (get_image_file_info(type, &file) != AC_RET_OK) {
        AC_ERR("file size error.\n");
        return AC_RET_ERROR;
    }
    const ac_link_hdr_fields f = {VARNO_ACUpgradeReq, AC_LINK_PKT_UPLOAD, g_ops.seq(), 0, type};
    uint8_t pkt[AC_LINK_HDR_LEN + sizeof file + AC_LINK_TRAILER_LEN];
    const long n = ac_link_build(pkt, sizeof pkt, &f, &file, sizeof file, AC_LINK_FORM_RAW);
    if (n < 0)
        return AC_RET_ERROR;
    return g_ops.send(ip, port, pkt, static_cast<size_t>(n)) == 0 ? AC_RET_OK : AC_RET_ERROR;
}

int cgi_handle_upgrade_req(int fd, const AC_MSG_PKT *req)
{
    const uint16_t ac_msg_type = req->ac_msg_type;
    const uint8_t *data = req->data;
    // A negative length counts as no data, as the cast to size_t would make it huge.
    const size_t len = req->msg_data_len > 0 ? static_cast<size_t>(req->msg_data_len) : 0;
    const uint16_t ap_num = req->ap_num;
    const long staged = staged_type(false);
    // A new run is refused until the queue is empty, so slaves of one run are never mixed with
    // those of another image.
    const bool refused = staged <= 0 || remote_ac_update_list_len() != 0;
    const uint32_t answer = refused ? 1 : 0;
    // The web interface gets its answer, 0 for accepted and 1 for refused, before any slave is
    // looked at; slaves skipped below are not reported.
    g_ops.reply(fd, ac_msg_type, &answer, sizeof answer);
    if (refused)
        return AC_RET_OK;
    // As many records as were received, whatever ap_num says.
    const size_t n = std::min<size_t>(ap_num, len / sizeof(remote_ac_info));
    // With ap_num 5 but bytes for only three whole records, n is 3 and a partial record at the end
    // is ignored.
    for (size_t i = 0; i < n; ++i) {
        remote_ac_info slave;
        // Copied out because the record may lie unaligned in the message.
        memcpy(&slave, data + i * sizeof slave, sizeof slave);
        uint8_t status = 0;
        uint16_t type = 0;
        if (!g_ops.slave_get(slave.ip, slave.port, &status, &type))
            continue;
        // Only an idle or previously failed slave whose own type equals the staged image's is
        // taken.
        if ((status != AC_LINK_UP && status != AC_UPGRADE_FAILED) || type != staged)
            continue;
        // A full queue takes no more: such a slave keeps its status rather
        // than waiting for an upgrade that never comes.
        if (remote_ac_update_list_len() >= REMOTE_UPGRADE_QUEUE_MAX)
            break;
        // The status comes before the entry: a pass that met the entry with its slave still up
        // would remove it.
        g_ops.set_status(slave.ip, slave.port, AC_WAITING_UPGRADE);
        remote_ac_upgrade_list_add(&slave);
    }
    // Posted even when no slave qualified; the pass then finds the queue empty and removes the
    // image.
    remote_upgrade_post();
    return AC_RET_OK;
}

// One pass from the head. With A upgrading, B waiting and C waiting, it skips A, sends B the
// request and returns; C is reached in a later pass.
void handle_upgrade_queue(void)
{
    ac_lock_guard g(g_upgrade_lock);
    if (g_upgrade_len == 0) {
        destroy_image();
        return;
    }
    list_node *next = nullptr;
    for (list_node *p = g_upgrade_list.next; p != &g_upgrade_list; p = next) {
        // Read before the entry can be freed at the end of the loop body.
        next = p->next;
        remote_ac_info_list *e = container_of(p, remote_ac_info_list, list);
        uint8_t status = AC_LINK_DOWN;
        uint16_t type = 0;
        const bool known = g_ops.slave_get(e->info_ac.ip, e->info_ac.port, &status, &type);
        if (known && status == AC_RECIEVING_IMAGE)
            return; // one slave at a time receives the image
        if (known && status == AC_UPGRADING)
            continue; // a slave writing its firmware does not hold up the next
        if (known && status == AC_WAITING_UPGRADE) {
            if (send_upgrade_req_remote_ac(e->info_ac.ip, e->info_ac.port, type) == AC_RET_OK) {
                // Counts only requests that were sent; remote_upgrade_msged_timeout gives up on
                // this number.
                ++e->send_times;
                g_ops.arm(remote_upgrade_msged_timeout, static_cast<int>(e->time), REMOTE_UPGRADE_REQ_WAIT);
                return;
            }
            g_ops.set_status(e->info_ac.ip, e->info_ac.port, AC_UPGRADE_FAILED);
        }
        // Gone, down, up, done or failed: its entry goes.
        remove_locked(e);
        if (g_upgrade_len == 0)
            destroy_image();
    }
}

// A slave still waiting is posted for again, and the next pass resends. send_times is 1, 2 and 3
// after the successive requests, so the third expiry is the one that exceeds 2.
void remote_upgrade_msged_timeout(int key)
{
    {
        ac_lock_guard g(g_upgrade_lock);
        uint8_t status = 0;
        remote_ac_info_list *e = entry_and_status(key, &status);
        if (!e)
            return;
        if (status == AC_LINK_DOWN) {
            remove_locked(e);
        } else if (status == AC_WAITING_UPGRADE) {
            if (e->send_times > 2) {
                // Three requests unanswered: the slave is taken down, which
                // closes its link and stops its echo counter.
                g_ops.set_status(e->info_ac.ip, e->info_ac.port, AC_LINK_DOWN);
                remove_locked(e);
            }
        } else {
            // The slave has moved to a later step, which has its own timer, so nothing is resent.
            return;
        }
    }
    remote_upgrade_post();
}

// Callouts receive only the key, so each step has its own function; the function also tells cancel
// which of an entry's waits to stop.
void remote_upgrade_recieving_msged_timeout(int key)
{
    step_timeout(key, AC_RECIEVING_IMAGE);
}

void remote_upgrade_upgrading_msged_timeout(int key)
{
    step_timeout(key, AC_UPGRADING);
}

void handle_upgrade_resp(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *pkt)
{
    if (!pkt || pkt->data_len < 1)
        return;
    const uint8_t *payload = pkt->msg_data;
    {
        ac_lock_guard g(g_upgrade_lock);
        remote_ac_info_list *e = find_ip_locked(ip, port);
        if (!e)
            return;
        // Zero accepts the request, anything else refuses it. On acceptance no post is made, since
        // a receiving slave blocks the queue anyway.
        if (payload[0] == 0) {
            g_ops.set_status(ip, port, AC_RECIEVING_IMAGE);
            // The request timer gives way to the receiving timer under the same key.
            g_ops.cancel(remote_upgrade_msged_timeout, static_cast<int>(e->time));
            g_ops.arm(remote_upgrade_recieving_msged_timeout, static_cast<int>(e->time), REMOTE_UPGRADE_STEP_WAIT);
            return;
        }
        g_ops.set_status(ip, port, AC_UPGRADE_FAILED);
        remove_locked(e);
    }
    remote_upgrade_post();
}

// The first payload byte is the slave's progress, in the same codes as the status. Unknown codes,
// and reports from slaves not in the queue, change nothing.
void handle_upgrade_ack(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *pkt)
{
    if (!pkt || pkt->data_len < 1)
        return;
    const uint8_t *payload = pkt->msg_data;
    {
        ac_lock_guard g(g_upgrade_lock);
        remote_ac_info_list *e = find_ip_locked(ip, port);
        if (!e)
            return;
        // Saved up front because remove_locked frees the entry.
        const int key = static_cast<int>(e->time);
        switch (payload[0]) {
        case AC_UPGRADING:
            g_ops.set_status(ip, port, AC_UPGRADING);
            g_ops.cancel(remote_upgrade_recieving_msged_timeout, key);
            g_ops.arm(remote_upgrade_upgrading_msged_timeout, key, REMOTE_UPGRADE_STEP_WAIT);
            break; // the next waiting slave may now receive the image
        case AC_UPGRADE_SUCCESS:
            // The slave restarts and joins again; nothing waits on it.
            g_ops.cancel(remote_upgrade_upgrading_msged_timeout, key);
            g_ops.set_status(ip, port, AC_UPGRADE_SUCCESS);
            remove_locked(e);
            return;
        case AC_UPGRADE_FAILED:
            // A failure can be reported in any step, so all three waits are cancelled.
            g_ops.cancel(remote_upgrade_msged_timeout, key);
            g_ops.cancel(remote_upgrade_recieving_msged_timeout, key);
            g_ops.cancel(remote_upgrade_upgrading_msged_timeout, key);
            g_ops.set_status(ip, port, AC_UPGRADE_FAILED);
            remove_locked(e);
            break;
        default:
            return;
        }
    }
    remote_upgrade_post();
}

void *data_upgrade_thread(void *)
{
    remote_thread_register(P_UPGRADE, "data_upgrade_thread self_id=%d,pid=%d\n");
    // The wait ends every second so that a stop is seen.
    while (keep_loop) {
        // A wait that times out runs no pass; it only brings the loop back to check keep_loop.
        if (remote_upgrade_wait(1))
            handle_upgrade_queue();
    }
    return nullptr;
}
