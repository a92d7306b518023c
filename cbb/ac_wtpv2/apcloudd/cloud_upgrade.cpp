/*
 * The cloud edition's AP firmware upgrade: the upgrade queue with its
 * per-AP request counters, the scheduler that asks one AP at a time, the
 * request, its time-outs and long watches, the APs' answers and results,
 * and the sweep of image files that no queued upgrade needs.
 */
#include "cloud_upgrade.h"

#include "cloud_await.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "ac_env.h"
#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "ac_ratelimit.h"
#include "acwtp.h"
#include "acwtp_main.h"
#include "acwtp_timer.h"
#include "cloud_services.h"
#include "config_ap_type.h"
#include "main.h"
#include "pc_alarm.h"

// Takes each ordered AP from queueing through request, image fetch and image write to a result,
// keeping its place in three stores that must agree: the queue node, the AP record's status and
// the joined-AP entry. Orders, answers and callouts change these and release upgrade_ctrl_sig, and
// the upgrade thread then walks the queue and decides from status and time_out what comes next.
// This mutex guards the groups, their nodes and each time_out. The scheduler takes
// g_apconfig_mutex while holding it, so code that already holds g_apconfig_mutex must not take
// this one.
ac_mutex acwtp_upgrade_mutex;
struct list_node g_upgrade_queue = LIST_HEAD_INIT(g_upgrade_queue);
std::atomic<int> flag_check_upgrade{0};
// Starts at zero, so the upgrade thread sleeps until the first release. Releases are counted, so
// one made while a pass is running still brings another pass.
std::counting_semaphore<> upgrade_ctrl_sig(0);

namespace {

constexpr size_t kMacLen = 6;
constexpr uint16_t kVendor = 6024;
constexpr uint16_t kMsgUpgradeReq = 6;        /* VARNO_APUpgradeReq */
constexpr uint8_t kMsgUpgradeResult = 22;     /* VARNO_APUpgradeResultAck */

using ap_copy = cloud_ap_view;

void set_status(const uint8_t *mac, uint8_t status)
{
    apconfig_mib_update(SET_AP_STATUS_REQ, mac, &status);
}

bool in_upgrade(uint8_t s)
{
    // AP_UPGRAD_SUCCESS counts as in upgrade, so a finished AP cannot be ordered again until its
    // status changes. AP_UPGRAD_FAILED does not count, so a failed AP can be ordered again at
    // once.
    return s == AP_UPGRAD_RCV_WAIT || s == AP_UPGRAD_RCVING || s == AP_UPGRADING || s == AP_UPGRAD_SUCCESS;
}

ACWTP_UPGRADE_QUEUE *group_of(uint16_t ap_type) REQUIRES(acwtp_upgrade_mutex)
{
    // There is at most one group for a type, since list_add_upgrade_queque creates one only when
    // this search finds none. The result may be used only while the lock is held, because
    // drop_node frees a group with its last node.
    struct list_node *pos;
    list_for_each(pos, &g_upgrade_queue) {
        ACWTP_UPGRADE_QUEUE *g = list_entry(pos, ACWTP_UPGRADE_QUEUE, list);
        if (g->ap_type == ap_type)
            return g;
    }
    return nullptr;
}

/* A callout's argument is a node's &time_out: the node, when it is still
 * queued. A callout taken off the list just before its node was dropped
 * must not reach the freed node. */
struct upgrade_mac_list *node_of_arg(void *arg) REQUIRES(acwtp_upgrade_mutex)
{
    // The search compares addresses and never reads through arg, which may already point into
    // freed memory. That is why the callouts call this before they touch the counter.
    struct list_node *gp, *np;
    list_for_each(gp, &g_upgrade_queue) {
        ACWTP_UPGRADE_QUEUE *g = list_entry(gp, ACWTP_UPGRADE_QUEUE, list);
        list_for_each(np, &g->mac) {
            auto *m = list_entry(np, struct upgrade_mac_list, list);
            if (&m->time_out == arg)
                return m;
        }
    }
    return nullptr;
}

void cancel_callouts(struct upgrade_mac_list *m)
{
    // Which of the two is armed depends on the stage: the request callout until the AP accepts,
    // the general one while it fetches or writes. Cancelling both spares the caller from knowing
    // the stage.
    acwtp_echo_untimeout(upgrade_req_timeout, &m->time_out);
    acwtp_echo_untimeout(upgrade_general_timeout, &m->time_out);
}

/* Unlinks and frees the node, and its group when that is now empty; true
 * when the group went. */
bool drop_node(ACWTP_UPGRADE_QUEUE *g, struct upgrade_mac_list *m) REQUIRES(acwtp_upgrade_mutex)
{
    // Comes before the free, because the callouts' argument points into this node.
    cancel_callouts(m);
    list_del(&m->list);
    free(m);
    // An empty group is never left queued: check_ap_type_upgrading takes the mere presence of a
    // group to mean that its type is being upgraded.
    if (!list_empty(&g->mac))
        return false;
    AC_ERR("Delete upgrade queque node which aptype is:%x\n", g->ap_type);
    list_del(&g->list);
    free(g);
    return true;
}

/* The AP is given up: status AP_UPGRAD_FAILED and back to running. */
void fail_ap(const uint8_t *mac)
{
    // Only the record and the joined entry change here. The queue node stays, and the caller has
    // to drop it.
    set_status(mac, AP_UPGRAD_FAILED);
    update_wtp_jioned_list_status(mac, AC_RUNNING, UPDATE_CURRENT_STATUS);
}

/* Checks one ordered AP and queues it; 0 queued, 255 refused. */
int queue_one(const uint8_t *mac, uint16_t image_type, bool several)
{
    ap_copy ap;
    // In an order for several APs, an unknown AP and one that is down share a single log line.
    // With one AP the two cases are told apart, the second by the next check.
    if (!cloud_ap_lookup(mac, &ap) || (several && ap.status == AP_LINK_DOWN)) {
        if (several)
            AC_ERR("node null or node is timeout\n");
        else
            AC_ERR("this mac is not exited\n");
        return AC_RET_ERROR;
    }
    if (ap.status == AP_LINK_DOWN) {
        AC_ERR("this mac's status is linkdown \n");
        return AC_RET_ERROR;
    }
    if (in_upgrade(ap.status)) {
        AC_ERR("this ap is in upgrade  process...\n");
        return AC_RET_ERROR;
    }
    // This refusal is the only one that also marks the record failed. The earlier checks leave the
    // AP's status as it was.
    if (ap.ap_type != image_type) {
        AC_ERR("aptype is %d,but image type is:%d\n", ap.ap_type, image_type);
        set_status(mac, AP_UPGRAD_FAILED);
        return AC_RET_ERROR;
    }
    // The status moves to waiting only once the node is queued, so a failed allocation does not
    // leave an AP marked as waiting with nothing to serve it.
    if (list_add_upgrade_queque(mac, ap.ap_type) != AC_RET_OK)
        return AC_RET_ERROR;
    set_status(mac, AP_UPGRAD_RCV_WAIT);
    return AC_RET_OK;
}

/* The upgrade answer's value: the payload's first msg_length bytes (at
 * most 4) up to a NUL, as decimal text; empty reads as 0. */
long answer_value(const CLOUD_AP_UDP_PKT *pkt)
{
    char text[5] = {0};
    // The fifth byte of text stays NUL, so strtol stops there. A payload of "0" gives 0, which
    // manage_upgrade_resp takes as acceptance, and "12345" is cut to 1234.
    size_t n = pkt->msg_length < 4 ? pkt->msg_length : 4;
    memcpy(text, pkt->msg_data, n);
    return strtol(text, nullptr, 10);
}

/* Under the queue lock: the node of the MAC in the group of ap_type. */
struct upgrade_mac_list *find_node(const uint8_t *mac, uint16_t ap_type) REQUIRES(acwtp_upgrade_mutex)
{
    // In the packet handlers ap_type comes from the datagram, while the node was queued under the
    // record's type. A packet that names another type therefore finds no node, even when its MAC
    // is queued.
    ACWTP_UPGRADE_QUEUE *g = group_of(ap_type);
    if (!g) {
        /* The type comes from an AP's datagram: limited. */
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "no such aptype:%d\n", ap_type);
        return nullptr;
    }
    return acwtp_upgrade_mac_list_find_by_mac(mac, &g->mac);
}

} // namespace

void cloud_record_follow_locked(APCONFIG *ap)
{
    /* A record taken down has no running entry to follow. */
    if (ap->status == AP_LINK_DOWN)
        return;
    uint8_t ip[4];
    int port = 0;
    // The caller holds g_apconfig_mutex, as cloud_ap_lookup does. When the joined entry gives no
    // address, the record keeps the one it has.
    if (!cloud_joined_follow(ap->ethaddr, cloud_source_window_ms(), ip, &port))
        return;
    memcpy(ap->ip, ip, 4);
    ap->port = static_cast<uint16_t>(port);
}

bool cloud_ap_lookup(const uint8_t *mac, struct cloud_ap_view *out)
{
    if (!mac || !out)
        return false;
    // The fields are copied out under the lock, so the caller gets a snapshot it can read without
    // it, though the record may change right afterwards. The record's address is brought up to
    // date first, so even a plain lookup can alter the record. When the AP is unknown, *out is
    // left untouched.
    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *n = apconfig_hnode_find(mac, apconfig_hash_func(mac));
    if (!n)
        return false;
    cloud_record_follow_locked(n);
    out->status = n->status;
    out->ap_type = n->ap_type;
    out->proto = n->proto_vendor;
    memcpy(out->ip, n->ip, sizeof(out->ip));
    out->port = n->port;
    return true;
}

/* ---- Queue ---- */

struct upgrade_mac_list *acwtp_upgrade_mac_list_find_by_mac(const uint8_t *ethaddr, struct list_node *head)
{
    // The caller must hold acwtp_upgrade_mutex both for the search and for as long as it uses the
    // node returned.
    if (!ethaddr || !head)
        return nullptr;
    struct list_node *pos;
    list_for_each(pos, head) {
        auto *m = list_entry(pos, struct upgrade_mac_list, list);
        if (memcmp(m->ethaddr, ethaddr, kMacLen) == 0)
            return m;
    }
    return nullptr;
}

int list_add_upgrade_queque(const uint8_t *ethaddr, uint16_t ap_type)
{
    if (!ethaddr)
        return AC_RET_ERROR;
    // Allocated before the lock is taken, which keeps the locked part short. A MAC that is already
    // queued is not looked for here; the status check in queue_one is what turns away an AP
    // already in upgrade.
    auto *m = static_cast<struct upgrade_mac_list *>(calloc(1, sizeof(struct upgrade_mac_list)));
    if (!m) {
        AC_ERR("malloc error.\n");
        return AC_RET_ERROR;
    }
    memcpy(m->ethaddr, ethaddr, kMacLen);
    ac_lock_guard hold(acwtp_upgrade_mutex);
    ACWTP_UPGRADE_QUEUE *g = group_of(ap_type);
    if (!g) {
        g = static_cast<ACWTP_UPGRADE_QUEUE *>(calloc(1, sizeof(ACWTP_UPGRADE_QUEUE)));
        if (!g) {
            free(m);
            AC_ERR("malloc error.\n");
            return AC_RET_ERROR;
        }
        g->ap_type = ap_type;
        INIT_LIST_HEAD(&g->mac);
        // New groups go to the tail, so types are served in the order their groups were created,
        // while inside a group the newest AP comes first. The group is filled before the lock is
        // released, so no other thread sees it empty.
        list_add_tail(&g->list, &g_upgrade_queue);
    }
    /* The AP queued last is served first. */
    list_add(&m->list, &g->mac);
    return AC_RET_OK;
}

int list_del_upgrade_mac(const uint8_t *ethaddr, uint16_t ap_type)
{
    if (!ethaddr)
        return AC_RET_ERROR;
    ac_lock_guard hold(acwtp_upgrade_mutex);
    ACWTP_UPGRADE_QUEUE *g = group_of(ap_type);
    if (!g) {
        /* A rediscovered AP names its type in its request: limited. */
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "no such aptype:%d\n", ap_type);
        return AC_RET_ERROR;
    }
    // A MAC that is not in the group still gives AC_RET_OK; only a missing group is an error. The
    // group must not be used after this call, since drop_node may have freed it.
    if (struct upgrade_mac_list *m = acwtp_upgrade_mac_list_find_by_mac(ethaddr, &g->mac))
        drop_node(g, m);
    return AC_RET_OK;
}

int check_ap_type_upgrading(uint16_t ap_type)
{
    ac_lock_guard hold(acwtp_upgrade_mutex);
    if (group_of(ap_type))
        return 1;
    AC_ERR("aptype is not in upgrading\n");
    return 0;
}

int get_image_name_by_aptype(uint16_t ap_type, uint8_t *name)
{
    if (!name) {
        AC_ERR("image_name is NULL .\n");
        return AC_RET_ERROR;
    }
    for (int i = 0; i < AP_PRODUCT_MAX; i++) {
        if (g_ap_product[i].ap_type == ap_type) {
            // Copies the whole fixed-size field, so the caller's buffer must be at least that
            // large. A name that fills the field brings no NUL with it, which is why
            // send_upgrade_req passes a zeroed buffer one byte longer.
            memcpy(name, g_ap_product[i].image_name, sizeof(g_ap_product[i].image_name));
            return AC_RET_OK;
        }
    }
    return AC_RET_ERROR;
}

/* ---- Ordering ---- */

int manage_upgrade_req(ACWTP_MSG_TABLE *elem, uint32_t *)
{
    // The payload is a packed row of 6-byte MACs: three APs need at least 18 bytes, and the third
    // MAC starts at offset 12. A shorter message is refused whole, before any AP is queued.
    if (!elem || elem->ap_num == 0 || !elem->msg || elem->length < kMacLen * elem->ap_num) {
        AC_ERR("\n");
        return AC_RET_ERROR;
    }
    const uint16_t image_type = get_cur_image_ap_type_by_product_id(get_cur_image_product_id());
    for (int i = 0; i < AP_PRODUCT_MAX; i++) {
        if (g_ap_product[i].ap_type == image_type) {
            // Set before any AP is queued, and nothing here clears it when all of them are then
            // refused.
            __atomic_store_n(&g_ap_product[i].flag_image_file_using, 1, __ATOMIC_RELAXED);
            break;
        }
    }
    // An order for one AP returns that AP's own result. An order for several succeeds as soon as
    // one AP is queued, so AC_RET_OK does not mean that all of them were.
    if (elem->ap_num == 1)
        return queue_one(elem->msg, image_type, false);
    int queued = 0;
    for (uint32_t i = 0; i < elem->ap_num; i++)
        if (queue_one(elem->msg + kMacLen * i, image_type, true) == AC_RET_OK)
            queued++;
    return queued > 0 ? AC_RET_OK : AC_RET_ERROR;
}

/* ---- Request ---- */

int send_upgrade_req(const uint8_t *ip, uint16_t port, const uint8_t *mac, uint16_t ap_type, uint16_t proto)
{
    if (!ip || !mac)
        return AC_RET_ERROR;
    // The extra zero byte guarantees a terminated name, both for the path check and for the log
    // line.
    uint8_t image_name[sizeof(PRODUCT_AP::image_name) + 1] = {0};
    char path[sizeof(PRODUCT_AP::image_name)];
    /* A learned model's name is a peer's text: only a plain name may name
     * the file. */
    if (get_image_name_by_aptype(ap_type, image_name) != AC_RET_OK || !ap_image_path(image_name, path, sizeof path)) {
        AC_ERR("Not found the image path,type:%d,path:%s\n", ap_type, reinterpret_cast<char *>(image_name));
        return AC_RET_ERROR;
    }
    struct stat st;
    // The file is looked up through ac_path, but the AP is sent the shorter path that went into
    // it, not the full local one.
    const std::string full = ac_path(path);
    if (full.empty() || stat(full.c_str(), &st) != 0) {
        AC_ERR("image file[%s] not exit..\n", path);
        return AC_RET_ERROR;
    }
    auto *pkt = static_cast<CLOUD_AP_UDP_PKT *>(calloc(1, CLOUD_UPGRADE_REQ_LEN));
    if (!pkt) {
        AC_ERR("malloc is error.\n");
        return AC_RET_ERROR;
    }
    // Frees the packet on return, so the send below must be the last use of it.
    std::unique_ptr<CLOUD_AP_UDP_PKT, void (*)(void *)> own(pkt, free);
    struct image_info info;
    memset(&info, 0, sizeof info);
    // The terminator is not copied; the memset above supplies it.
    memcpy(info.file_path, path, strlen(path));
    info.file_len = static_cast<uint32_t>(st.st_size);

    memcpy(pkt->ap_mac, mac, kMacLen);
    pkt->ap_proto_type = proto;
    pkt->seq_num = static_cast<uint16_t>(get_seq_num());
    pkt->pkt_type = CLOUD_UPGRADE_PKT_TYPE;
    pkt->reserve = 0;
    pkt->ap_type = ap_type;
    pkt->vendor = kVendor;
    pkt->msg_type = kMsgUpgradeReq;
    pkt->msg_length = sizeof info;
    memcpy(pkt->msg_data, &info, sizeof info);
    // Covers only the image_info payload, neither the packet header nor the image file itself.
    pkt->crc = static_cast<uint32_t>(crc32(0L, pkt->msg_data, sizeof info));
    /* Its answer counts only from where it went. */
    cloud_await_sent(pkt->ap_mac, pkt->msg_type, pkt->seq_num, ip, port);
    // Sent only after the awaited answer has been registered, so that even an immediate reply
    // finds its request on record.
    return send_layer3_udp_data(ip, port, pkt);
}

/* ---- Time-outs ---- */

void upgrade_req_timeout(void *arg)
{
    int now;
    {
        ac_lock_guard hold(acwtp_upgrade_mutex);
        struct upgrade_mac_list *m = node_of_arg(arg);
        if (!m)
            return;
        // The callout re-arms itself after expiries 1, 2 and 3 and stops at 4. The scheduler
        // normally ends the series sooner: requests go out at counts 0, 1 and 2, and at count 3 an
        // AP still in AP_UPGRAD_RCV_WAIT is failed and its callout cancelled with the node.
        now = ++m->time_out;
        if (now <= 3)
            acwtp_echo_timeout(upgrade_req_timeout, arg, CLOUD_UPGRADE_REQ_SECS, 0);
    }
    printf("timeout:%d\n", now);
    // Released after the lock is dropped, so the woken thread does not run straight into a held
    // mutex.
    upgrade_ctrl_sig.release();
}

void upgrade_general_timeout(void *arg)
{
    {
        ac_lock_guard hold(acwtp_upgrade_mutex);
        struct upgrade_mac_list *m = node_of_arg(arg);
        if (!m)
            return;
        // During the fetch and the write time_out is no longer a count: 1 means the watch expired
        // and 0 means it is still running. The scheduler tests for exactly 1 in those two states.
        m->time_out = 1;
    }
    upgrade_ctrl_sig.release();
}

/* ---- Scheduler ---- */

void handle_upgrade_queue(void)
{
    // One pass removes finished and failed APs as it meets them and steps over those writing their
    // image. It ends at the first AP that is fetching or has just been sent a request, so at most
    // one request leaves per pass. The lock is held throughout, so packet handlers and callouts
    // cannot change a node in the middle of a decision.
    ac_lock_guard hold(acwtp_upgrade_mutex);
    struct list_node *gp, *gn;
    list_for_each_safe(gp, gn, &g_upgrade_queue) {
        ACWTP_UPGRADE_QUEUE *g = list_entry(gp, ACWTP_UPGRADE_QUEUE, list);
        struct list_node *np, *nn;
        list_for_each_safe(np, nn, &g->mac) {
            auto *m = list_entry(np, struct upgrade_mac_list, list);
            uint8_t mac[kMacLen];
            memcpy(mac, m->ethaddr, kMacLen);
            ap_copy ap;
            bool drop = false, fail = false;
            if (!cloud_ap_lookup(mac, &ap)) {
                AC_ERR("Not found this ap,mac:%02x:%02x:%02x:%02x:%02x:%02x\n", MAC_ARG(mac));
                drop = true;
            } else if (ap.status == AP_LINK_DOWN || ap.status == AP_LINK_UP) {
                // A queued AP should have an upgrade status by now. A plain link-up or link-down
                // status means it is no longer taking part, so it is failed rather than asked
                // again.
                fail = true;
            } else if (ap.status == AP_UPGRAD_SUCCESS || ap.status == AP_UPGRAD_FAILED) {
                drop = true;
            } else {
                printf("node->status:%d,mac_node->time_out:%d\n", ap.status, m->time_out);
                if (ap.status == AP_UPGRADING) {
                    if (m->time_out != 1)
                        continue; /* writing its image: does not hold the queue up */
                    fail = true;
                } else if (ap.status == AP_UPGRAD_RCV_WAIT && m->time_out > 2) {
                    // Three requests have gone unanswered, the last of them sent when the count
                    // stood at 2.
                    fail = true;
                } else if (ap.status == AP_UPGRAD_RCVING) {
                    if (m->time_out != 1)
                        return; /* fetching: the next AP waits */
                    fail = true;
                } else {
                    // Reached by an AP waiting with a count of 0 to 2, for a first request or a
                    // repeat. If the request cannot be built or sent, for instance because the
                    // image file is missing, the AP fails at once without using up its retries.
                    if (send_upgrade_req(ap.ip, ap.port, mac, ap.ap_type, ap.proto) != AC_RET_OK) {
                        fail = true;
                    } else {
                        // Only the first request arms the callout. For repeats,
                        // upgrade_req_timeout has already armed the next round itself, and arming
                        // it here as well would run two.
                        if (m->time_out == 0)
                            acwtp_echo_timeout(upgrade_req_timeout, &m->time_out, CLOUD_UPGRADE_REQ_SECS, 0);
                        return;
                    }
                }
            }
            if (fail)
                fail_ap(mac);
            if (drop || fail) {
                printf("delete_current_mac_node\n");
                // Once the group is freed its list head is gone, so the inner loop must stop here.
                // The outer loop goes on from the successor it saved beforehand.
                if (drop_node(g, m))
                    break;
            }
        }
    }
}

/* ---- The APs' answers ---- */

int manage_upgrade_resp(const uint8_t *mac, const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt)
{
    if (!mac || !ip || !pkt)
        return AC_RET_ERROR;
    // Acknowledged before anything is checked, so an AP that is no longer queued, or one that
    // refuses, gets its answer too.
    send_upgrade_ack_resp(ip, port, pkt);
    const long value = answer_value(pkt);
    {
        ac_lock_guard hold(acwtp_upgrade_mutex);
        struct upgrade_mac_list *m = find_node(mac, pkt->ap_type);
        if (!m) {
            static ac_ratelimit s_lines;
            AC_ERR_LIMITED(s_lines, "Not find this node in upgrade list..\n");
            return AC_RET_ERROR;
        }
        // Status, counter and callouts change under one hold of the queue lock, so the scheduler
        // cannot see the fetching state together with an old request count. With a leftover count
        // of 1 it would take the fetch watch for expired and fail the AP.
        if (value == 0) {
            set_status(mac, AP_UPGRAD_RCVING);
            update_wtp_jioned_list_status(mac, AC_UPGRADE, UPDATE_CURRENT_STATUS);
            acwtp_echo_untimeout(upgrade_req_timeout, &m->time_out);
            /* The request counter starts again here, so that an AP that
             * accepts after a request time-out is not taken for one whose
             * watch expired. */
            m->time_out = 0;
            acwtp_echo_timeout(upgrade_general_timeout, &m->time_out, CLOUD_UPGRADE_FETCH_SECS, 0);
            return AC_RET_OK;
        }
    }
    static ac_ratelimit s_refused_lines;
    AC_PRINT_LIMITED(s_refused_lines, " resp error. mac:%02x:%02x:%02x:%02x:%02x:%02x,ip=[%u.%u.%u.%u]\n",
                     MAC_ARG(mac), ip[0], ip[1], ip[2], ip[3]);
    // A refusal leaves the node queued. Its armed callout later wakes the scheduler, which finds
    // AP_UPGRAD_FAILED and drops it.
    set_status(mac, AP_UPGRAD_FAILED);
    return AC_RET_OK;
}

int manage_upgrade_ack(const uint8_t *ethaddr, uint32_t, const uint8_t *)
{
    set_status(ethaddr, AP_UPGRAD_SUCCESS);
    /* The entry leaves the running count with the AP. */
    cloud_joined_drop(ethaddr);
    return AC_RET_OK;
}

namespace {

/* A packet of an upgrading AP: from its established source (`own`: the
 * record follows it and a result is acknowledged at the record's address and
 * port) or from another while that one is heard (nothing moved, the result
 * acknowledged where it came from). */
int upgrade_pkt(const uint8_t *mac, const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt, bool own)
    EXCLUDES(acwtp_upgrade_mutex)
{
    if (!mac || !ip || !pkt)
        return AC_RET_ERROR;
    /* Every line here is limited by kind: any host can send datagrams
     * bearing an upgrading AP's MAC. */
    static ac_ratelimit s_missing_lines, s_down_lines, s_ip_lines, s_port_lines, s_node_lines, s_type_lines,
        s_result_lines;
    ap_copy ap;
    {
        // The record lock is released before the queue lock is taken below. Nesting them in this
        // order would be the reverse of handle_upgrade_queue and could deadlock.
        ac_lock_guard hold(g_apconfig_mutex);
        APCONFIG *n = apconfig_hnode_find(mac, apconfig_hash_func(mac));
        if (!n) {
            AC_ERR_LIMITED(s_missing_lines, "null pointer\n");
            return AC_RET_ERROR;
        }
        if (n->status == AP_LINK_DOWN) {
            AC_ERR_LIMITED(s_down_lines, "status time out\n");
            return AC_RET_ERROR;
        }
        /* An upgrading AP may move behind its NAT: follow it, as its entry
         * did. */
        if (own && memcmp(n->ip, ip, 4) != 0) {
            AC_PRINT_LIMITED(s_ip_lines, "ip:%u.%u.%u.%u, now::%u.%u.%u.%u\n", n->ip[0], n->ip[1], n->ip[2],
                             n->ip[3], ip[0], ip[1], ip[2], ip[3]);
            memcpy(n->ip, ip, 4);
        }
        if (own && n->port != port) {
            AC_PRINT_LIMITED(s_port_lines, "port:%d,now:%d.\n", n->port, port);
            n->port = port;
        }
        ap.status = n->status;
        ap.ap_type = n->ap_type;
        // An answer to the established source uses the record's address, just updated above; any
        // other sender is answered at the address it used. The view's proto field is not filled
        // here and must not be read.
        memcpy(ap.ip, own ? n->ip : ip, 4);
        ap.port = own ? n->port : port;
    }
    {
        ac_lock_guard hold(acwtp_upgrade_mutex);
        // Only an AP that is still queued gets past this point. Packets from any other are dropped
        // without an acknowledgement. The node itself is not kept, since it may be freed once the
        // lock goes.
        if (!find_node(mac, pkt->ap_type)) {
            AC_ERR_LIMITED(s_node_lines, "Not find this node in upgrade list..\n");
            return AC_RET_ERROR;
        }
    }
    const unsigned low = pkt->msg_type & 0xff;
    if (low != kMsgUpgradeResult) {
        AC_PRINT_LIMITED(s_type_lines, "msg type:[%u] mac:%02x:%02x:%02x:%02x:%02x:%02x,ip=[%u.%u.%u.%u]\n", low,
                         MAC_ARG(mac), ip[0], ip[1], ip[2], ip[3]);
        return AC_RET_OK;
    }
    send_upgrade_ack_resp(ap.ip, ap.port, pkt);
    /* A result without its byte is acknowledged and nothing more. */
    const int result = pkt->msg_length >= 1 ? static_cast<int8_t>(pkt->msg_data[0]) : -1;
    AC_PRINT_LIMITED(s_result_lines, "VARNO_APUpgradeResultAck,%d\n", result);
    // Looks the node up again, because the lock was released after the check above and the
    // scheduler may have dropped it since. In that case no watch is armed.
    auto rearm = [&](int secs) {
        ac_lock_guard hold(acwtp_upgrade_mutex);
        struct upgrade_mac_list *m = find_node(mac, pkt->ap_type);
        if (!m)
            return;
        acwtp_echo_untimeout(upgrade_general_timeout, &m->time_out);
        if (secs > 0)
            acwtp_echo_timeout(upgrade_general_timeout, &m->time_out, secs, 0);
    };
    switch (result) {
    case 0:
        // Result 0 ends the fetch: the fetch watch is replaced by the one for writing. With the
        // status at AP_UPGRADING the scheduler steps over this AP, so the release lets the next
        // one be asked while this one writes.
        rearm(CLOUD_UPGRADE_WRITE_SECS);
        set_status(mac, AP_UPGRADING);
        upgrade_ctrl_sig.release();
        break;
    case 1:
        // The node goes first, under the type from the record, then the status changes. The
        // release lets the scheduler turn to the next AP.
        list_del_upgrade_mac(mac, ap.ap_type);
        set_status(mac, AP_UPGRAD_FAILED);
        update_wtp_jioned_list_status(mac, AC_RUNNING, UPDATE_CURRENT_STATUS);
        upgrade_ctrl_sig.release();
        break;
    case 2:
        // Removing the node also cancels its write watch, so a finished AP cannot be failed later
        // by an expiry. An AP that reported 0 earlier already let the queue move on then, so
        // nothing is released here.
        list_del_upgrade_mac(mac, ap.ap_type);
        manage_upgrade_ack(mac, pkt->seq_num, ap.ip);
        trigger_assem_logs(VARNO_ALARM_AP_STATUS_LINK_DOWN, mac);
        turn_online_client_down(mac, 0);
        break;
    default:
        break;
    }
    return AC_RET_OK;
}

} // namespace

int manage_upgrade_pkt(const uint8_t *mac, const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt)
{
    return upgrade_pkt(mac, ip, port, pkt, true);
}

int cloud_upgrade_pkt_elsewhere(const uint8_t *mac, const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt)
{
    return upgrade_pkt(mac, ip, port, pkt, false);
}

/* ---- Image sweep ---- */

int delete_upgrade_file_not_using(void)
{
    // Static because the sweep's clock has to keep its state from one call to the next.
    static struct ap_image_sweep_clock s_clock;
    ap_image_sweep_queue(&s_clock, CLOUD_UPGRADE_SWEEP_GAP_SECS, acwtp_upgrade_mutex, &g_upgrade_queue,
                         &flag_check_upgrade);
    return AC_RET_OK;
}

/* ---- Thread ---- */

void *ap_upgrade_thread(void *)
{
    acwtp_thread_register(PTHREAD_AC_UPGRADE, " ap_upgrade_thread pid:%d pthread_id:%d\n");
    while (keep_loop) {
        // keep_loop is read only between passes. A thread asleep here notices that it was cleared
        // only after one more release, and makes one more pass before it ends.
        upgrade_ctrl_sig.acquire();
        printf("start upgrade....\n");
        handle_upgrade_queue();
    }
    return nullptr;
}

// Returns 1 on success and 0 on failure, unlike the AC_RET_ codes used elsewhere, where 0 means
// success. The thread is detached, so it cannot be joined.
int creat_ap_upgrade_thread(void)
{
    pthread_t tid;
    if (pthread_create(&tid, nullptr, ap_upgrade_thread, nullptr) != 0) {
        AC_ERR("Create ap_upgrade_thread is fail.\n");
        return 0;
    }
    pthread_detach(tid);
    return 1;
}
