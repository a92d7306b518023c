/*
 * AP firmware upgrade: the upgrade queue, the request, its awaiting-ack
 * record, the APs' stage reports and the image sweep. How an AP fetches the
 * image file is outside the controller: the request carries no data.
 */
#include "acwtp_upgrade.h"

#include <endian.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "ac_env.h"
#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "ac_ratelimit.h"
#include "acwtp.h"
#include "acwtp_send_frame.h"
#include "acwtp_timer.h"
#include "config_ap_type.h"
#include "pc_alarm.h"

ac_mutex acwtp_upgrade_mutex;
struct list_node g_upgrade_queue = LIST_HEAD_INIT(g_upgrade_queue);
std::atomic<int> flag_check_upgrade{0};

namespace {

constexpr uint32_t kMacLen = 6;
constexpr uint16_t kUpgradeProto = 3;
constexpr uint16_t kUpgradeReserve = 2;
/* The sweep runs at most once in this many seconds (either direction). */
constexpr long kSweepGapSecs = 20;

struct free_deleter {
    void operator()(void *p) const { free(p); }
};
template <typename T> using c_ptr = std::unique_ptr<T, free_deleter>;

/* The model table's image flags are single words written by the main thread
 * (marking) and the housekeeping thread (sweep) without a lock. */
void flag_store(int32_t &w, int v)
{
    __atomic_store_n(&w, v, __ATOMIC_RELAXED);
}

/* What this module needs of an AP record, copied under g_apconfig_mutex. */
struct ap_copy {
    uint8_t status;
    uint16_t ap_type;
    uint16_t tag;
    uint8_t ip[4];
};

bool ap_get(const uint8_t *mac, ap_copy *out) EXCLUDES(g_apconfig_mutex)
{
    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *n = apconfig_hnode_find(mac, apconfig_hash_func(mac));
    if (!n)
        return false;
    out->status = n->status;
    out->ap_type = n->ap_type;
    out->tag = n->tag;
    memcpy(out->ip, n->info_basic.ip.ip, 4);
    return true;
}

void set_status(const uint8_t *mac, uint8_t status)
{
    apconfig_mib_update(SET_AP_STATUS_REQ, mac, &status);
}

bool upgrading_status(uint8_t s)
{
    return s == AP_UPGRAD_RCV_WAIT || s == AP_UPGRAD_RCV_IMAGE || s == AP_UPGRADING ||
           s == AP_UPGRAD_SUCCESS;
}

/* Marks the first model row of type t as in use by an upgrade. */
void mark_image_using(uint16_t t)
{
    if (t == 0)
        return;
    for (int i = 0; i < AP_PRODUCT_MAX; i++) {
        if (g_ap_product[i].ap_type == t) {
            flag_store(g_ap_product[i].flag_image_file_using, 1);
            return;
        }
    }
}

/* Cancels the AP's time limit and, with secs > 0, arms it again. The slot
 * must still be the AP's (same address and MAC). */
void rearm_limit(const uint8_t *ip, const uint8_t *mac, int secs) EXCLUDES(g_apjioned_mutex)
{
    ac_lock_guard hold(g_apjioned_mutex);
    ACWTP_JOIN_LIST *slot = acwtp_joined_node_find_locked(ip);
    if (!slot || memcmp(slot->ap_mac, mac, kMacLen) != 0)
        return;
    acwtp_echo_untimeout(upgrade_timeout, &slot->upgrade_timeout);
    if (secs > 0)
        acwtp_echo_timeout(upgrade_timeout, &slot->upgrade_timeout, secs, 0);
}

/* Removes the AP from whichever group holds it, quietly: a success report
 * from an AP that never said it was writing must not leave it queued. */
void queue_forget(const uint8_t *mac, uint16_t ap_type) EXCLUDES(acwtp_upgrade_mutex)
{
    bool held;
    {
        ac_lock_guard hold(acwtp_upgrade_mutex);
        ACWTP_UPGRADE_QUEUE *g = acwtp_upgrade_aptype_list_find(ap_type);
        held = g && acwtp_upgrade_mac_list_find(mac, &g->mac);
    }
    if (held)
        list_del_upgrade_mac(mac, ap_type);
}

/* Status AP_UPGRAD_SUCCESS and the joined-AP entry removed; true when this
 * call removed the entry (so the running count is lowered once). */
bool upgrade_succeeded(const uint8_t *mac, const uint8_t *ip)
{
    set_status(mac, AP_UPGRAD_SUCCESS);
    return delete_wtp_listinfo_if_joined(ip);
}

/* The unicast request for the one AP of a record. */
int request_one(const uint8_t *mac, uint16_t image_type, uint32_t *seq_out)
{
    ap_copy ap;
    if (!ap_get(mac, &ap)) {
        AC_ERR("this mac is not exited\n");
        return AC_RET_ERROR;
    }
    if (ap.status == AP_LINK_DOWN) {
        AC_ERR("this mac's status is linkdown \n");
        return AC_RET_ERROR;
    }
    if (upgrading_status(ap.status)) {
        AC_ERR("this ap is in upgrade  process...\n");
        return AC_RET_ERROR;
    }
    if (ap.ap_type != image_type) {
        AC_ERR("aptype is %d,but image type is:%d\n", ap.ap_type, image_type);
        set_status(mac, AP_UPGRAD_FAILED);
        return AC_RET_ERROR;
    }
    const int seq = get_seq_num();
    c_ptr<ap_udp_pkt> pkt(acwtp_send::udp_pkt_new(kUpgradeProto, static_cast<uint16_t>(seq),
                                                  AP_UDP_PKT_TYPE_UPGRADE, image_type,
                                                  VARNO_APUpgradeReq, nullptr, 0));
    if (!pkt) {
        AC_ERR("malloc is error.\n");
        return AC_RET_ERROR;
    }
    pkt->reserve = htole16(kUpgradeReserve);
    list_add_upgrade_queque(mac, ap.ap_type);
    // A lost request is covered by the awaiting-ack record.
    acwtp_send::udp_send(ap.ip, pkt.get());
    *seq_out = static_cast<uint32_t>(seq);
    flag_check_upgrade = 1;
    return AC_RET_OK;
}

/* One tagged frame for the several APs of a record. */
int request_tagged(const ACWTP_MSG_TABLE *elem, uint16_t image_type, uint32_t *seq_out)
{
    uint8_t mask[AP_BRC_TAG_BYTES] = {0};
    int selected = 0;
    for (uint32_t i = 0; i < elem->ap_num; i++) {
        const uint8_t *mac = elem->msg + kMacLen * i;
        ap_copy ap;
        if (!ap_get(mac, &ap) || ap.status == AP_LINK_DOWN) {
            AC_ERR("node null or node is timeout\n");
            continue;
        }
        if (upgrading_status(ap.status)) {
            AC_ERR("this ap is in upgrade  process...\n");
            continue;
        }
        if (ap.ap_type != image_type) {
            AC_ERR("aptype is %d,but image type is:%d\n", ap.ap_type, image_type);
            set_status(mac, AP_UPGRAD_FAILED);
            continue;
        }
        if (ap.tag < AP_TAG_MIN || ap.tag > AP_TAG_MAX) {
            AC_ERR("node tag error\n");
            continue;
        }
        list_add_upgrade_queque(mac, ap.ap_type);
        ap_brc_tag_set(mask, ap.tag);
        selected++;
    }
    if (selected == 0)
        return AC_RET_ERROR;
    c_ptr<ap_brc_eth_pkt> f(
        acwtp_send::brc_frame_new(AP_BRC_TO_TAGGED, image_type, VARNO_APUpgradeReq, mask, nullptr, 0));
    if (!f)
        return AC_RET_ERROR; // the selected APs stay queued; the resend covers them
    acwtp_send::brc_send(f.get());
    *seq_out = f->seq_num;
    flag_check_upgrade = 1;
    return AC_RET_OK;
}

} // namespace

/* ---- Files of the staged image ---- */

/* ---- Upgrade queue ---- */

ACWTP_UPGRADE_QUEUE *acwtp_upgrade_aptype_list_find(uint16_t ap_type)
{
    struct list_node *pos;
    list_for_each(pos, &g_upgrade_queue) {
        ACWTP_UPGRADE_QUEUE *g = list_entry(pos, ACWTP_UPGRADE_QUEUE, list);
        if (g->ap_type == ap_type)
            return g;
    }
    return nullptr;
}

struct mac_list *acwtp_upgrade_mac_list_find(const uint8_t *ethaddr, struct list_node *head)
{
    if (!ethaddr || !head)
        return nullptr;
    struct list_node *pos;
    list_for_each(pos, head) {
        struct mac_list *m = list_entry(pos, struct mac_list, list);
        if (compare_ether_addr(m->ethaddr, ethaddr) == 0)
            return m;
    }
    return nullptr;
}

int get_upgrade_ap_num(struct list_node *head)
{
    if (!head)
        return 0;
    int n = 0;
    struct list_node *pos;
    list_for_each(pos, head) n++;
    return n;
}

int list_add_upgrade_queque(const uint8_t *ethaddr, uint16_t ap_type)
{
    if (!ethaddr)
        return AC_RET_ERROR;
    ac_lock_guard hold(acwtp_upgrade_mutex);
    ACWTP_UPGRADE_QUEUE *g = acwtp_upgrade_aptype_list_find(ap_type);
    if (g && acwtp_upgrade_mac_list_find(ethaddr, &g->mac))
        return AC_RET_OK;
    auto *m = static_cast<struct mac_list *>(calloc(1, sizeof(struct mac_list)));
    if (!m) {
        AC_ERR("malloc error.\n");
        return AC_RET_ERROR;
    }
    memcpy(m->ethaddr, ethaddr, kMacLen);
    if (!g) {
        g = static_cast<ACWTP_UPGRADE_QUEUE *>(calloc(1, sizeof(ACWTP_UPGRADE_QUEUE)));
        if (!g) {
            free(m);
            AC_ERR("malloc error.\n");
            return AC_RET_ERROR;
        }
        g->ap_type = ap_type;
        INIT_LIST_HEAD(&g->mac);
        list_add_tail(&g->list, &g_upgrade_queue);
    }
    list_add(&m->list, &g->mac);
    return AC_RET_OK;
}

int list_del_upgrade_mac(const uint8_t *ethaddr, uint16_t ap_type)
{
    ac_lock_guard hold(acwtp_upgrade_mutex);
    ACWTP_UPGRADE_QUEUE *g = acwtp_upgrade_aptype_list_find(ap_type);
    if (!g) {
        AC_ERR("no such aptype:02x%02x\n", ap_type);
        return AC_RET_ERROR;
    }
    if (struct mac_list *m = acwtp_upgrade_mac_list_find(ethaddr, &g->mac)) {
        list_del(&m->list);
        free(m);
    }
    if (list_empty(&g->mac)) {
        AC_ERR("Delete upgrade queque node which aptye is:02x%2x\n", ap_type);
        list_del(&g->list);
        free(g);
    }
    return AC_RET_OK;
}

int check_ap_type_upgrading(uint16_t ap_type)
{
    ac_lock_guard hold(acwtp_upgrade_mutex);
    if (acwtp_upgrade_aptype_list_find(ap_type)) {
        AC_ERR("aptype is in upgrading,can't re_upgrade now\n");
        return 1;
    }
    return 0;
}

/* ---- Request and its awaiting-ack record ---- */

int send_upgrade_req(ACWTP_MSG_TABLE *elem, uint32_t *seq_num)
{
    if (!acwtp_send::record_ok(elem) || elem->ap_num == 0 || !seq_num)
        return AC_RET_ERROR;
    const uint16_t image_type = get_cur_image_type();
    mark_image_using(image_type);
    if (elem->ap_num == 1)
        return request_one(elem->msg, image_type, seq_num);
    return request_tagged(elem, image_type, seq_num);
}

int acwtp_msged_list_add_for_upgrade(ACWTP_MSG_TABLE *elem, uint32_t seq, int flag)
{
    if (!elem || elem->length == 0 || elem->ap_num == 0 || !elem->msg ||
        elem->length < kMacLen * elem->ap_num) {
        AC_ERR("Add new node failed.\n");
        return AC_RET_NULL_POINTER;
    }
    const uint16_t image_type = get_cur_image_ap_type_by_product_id(get_cur_image_product_id());

    auto *rec = static_cast<ACWTP_MSGED_QUEUE *>(calloc(1, sizeof(ACWTP_MSGED_QUEUE)));
    if (!rec) {
        AC_ERR("Add new node failed.\n");
        return AC_RET_NULL_POINTER;
    }
    INIT_LIST_HEAD(&rec->mac);
    INIT_LIST_HEAD(&rec->list);
    rec->type = elem->type;
    rec->flags = elem->flags;
    rec->seq_num = seq;
    rec->send_times = static_cast<uint8_t>(elem->send_times + 1);
    rec->length = acwtp_msg_payload_len(elem);
    if (rec->length) {
        rec->msg = static_cast<uint8_t *>(malloc(rec->length));
        if (!rec->msg) {
            free(rec);
            AC_ERR("Add new node failed.\n");
            return AC_RET_NULL_POINTER;
        }
        memcpy(rec->msg, acwtp_msg_payload(elem), rec->length);
    }

    int listed = 0;
    for (uint32_t i = 0; i < elem->ap_num; i++) {
        const uint8_t *mac = elem->msg + kMacLen * i;
        ap_copy ap;
        if (!ap_get(mac, &ap) || ap.status == AP_LINK_DOWN) {
            AC_ERR("node null or node is timeout\n");
            continue;
        }
        if (ap.ap_type != image_type)
            continue;
        auto *m = static_cast<struct mac_list *>(malloc(sizeof(struct mac_list)));
        if (!m) {
            acwtp_msged_free(rec);
            AC_ERR("Add new node failed.\n");
            return AC_RET_ERROR;
        }
        memcpy(m->ethaddr, mac, kMacLen);
        list_add(&m->list, &rec->mac);
        listed++;
    }
    if (listed == 0) {
        acwtp_msged_free(rec);
        return AC_RET_OK;
    }
    rec->ap_num = static_cast<uint16_t>(listed);
    acwtp_msged_list_insert(rec, flag);
    return AC_RET_OK;
}

int list_add_msged_queue_for_upgrade(ACWTP_MSG_TABLE *elem, uint32_t seq, int flag)
{
    int ret = acwtp_msged_list_add_for_upgrade(elem, seq, flag);
    if (ret != AC_RET_OK)
        AC_ERR("Insert list failed.\n");
    return ret;
}

/* ---- Answers and reports ---- */

int send_upgrade_ack_resp(const uint8_t *ip, const ap_udp_pkt *pkt)
{
    if (!pkt || !ip)
        return AC_RET_ERROR;
    ap_udp_pkt ack;
    memcpy(&ack, pkt, sizeof(ack));
    ack.msg_type = htole16(VARNO_APUpgradeResultAckResp);
    ack.msg_length = 0;
    return acwtp_send::udp_send(ip, &ack);
}

int manage_upgrade_response(const uint8_t *ethaddr, uint32_t seq_num)
{
    return acwtp_msged_list_del_mac(seq_num, ethaddr);
}

int manage_upgrade_ack(const uint8_t *ethaddr, uint32_t, const uint8_t *ip)
{
    upgrade_succeeded(ethaddr, ip);
    return AC_RET_OK;
}

void upgrade_timeout(void *arg)
{
    // The flag lives in a joined-AP slot, read by the sweep under the table's lock.
    ac_lock_guard hold(g_apjioned_mutex);
    if (acwtp_joined_callout_current(arg))
        *static_cast<int *>(arg) = 1;
}

int manage_upgrade_package_handle(const uint8_t *ethaddr, const uint8_t *ip, const ap_udp_pkt *pkt)
{
    /* Every datagram from an upgrading AP's address gets here, whoever
     * sent it: each kind of line is limited. */
    static ac_ratelimit s_missing_lines, s_down_lines, s_type_lines;
    ap_copy ap;
    if (!ethaddr || !ip || !pkt || !ap_get(ethaddr, &ap)) {
        AC_ERR_LIMITED(s_missing_lines, "null pointer\n");
        return AC_RET_ERROR;
    }
    if (ap.status == AP_LINK_DOWN) {
        AC_ERR_LIMITED(s_down_lines, "status time out\n");
        return AC_RET_ERROR;
    }
    const unsigned low = le16toh(pkt->msg_type) & 0xff;
    if (low != VARNO_APUpgradeResultAck) {
        AC_PRINT_LIMITED(s_type_lines, "msg type:[%u] mac:" MAC_FMT ",ip=[%u.%u.%u.%u]\n", low, MAC_ARG(ethaddr),
                         ip[0], ip[1], ip[2], ip[3]);
        return AC_RET_OK;
    }
    send_upgrade_ack_resp(ip, pkt);
    // A report without its stage byte is acknowledged and nothing more.
    if (le16toh(pkt->msg_length) < 1)
        return AC_RET_OK;
    switch (static_cast<int8_t>(pkt->msg_data[0])) {
    case UPGRADE_STAGE_RECEIVING:
        rearm_limit(ip, ethaddr, UPGRADE_LIMIT_RECEIVING);
        set_status(ethaddr, AP_UPGRAD_RCV_IMAGE);
        break;
    case UPGRADE_STAGE_WRITING:
        list_del_upgrade_mac(ethaddr, ap.ap_type);
        rearm_limit(ip, ethaddr, UPGRADE_LIMIT_WRITING);
        set_status(ethaddr, AP_UPGRADING);
        break;
    case UPGRADE_STAGE_FAILED:
        rearm_limit(ip, ethaddr, 0);
        set_status(ethaddr, AP_UPGRAD_FAILED);
        update_wtp_jioned_list_status(ip, AC_RUNNING, UPDATE_CURRENT_STATUS);
        break;
    case UPGRADE_STAGE_SUCCESS:
        rearm_limit(ip, ethaddr, 0);
        queue_forget(ethaddr, ap.ap_type);
        if (upgrade_succeeded(ethaddr, ip))
            wtp_online_num_count.fetch_sub(1);
        trigger_assem_logs(VARNO_ALARM_AP_STATUS_LINK_DOWN, ethaddr);
        turn_online_client_down(ethaddr, 0);
        break;
    default:
        break;
    }
    return AC_RET_OK;
}

/* ---- Image sweep ---- */

int delete_upgrade_file_not_using(void)
{
    // Once per 20 seconds at most (scaled in tests), not at the first call.
    static struct ap_image_sweep_clock s_clock;
    ap_image_sweep_queue(&s_clock, kSweepGapSecs, acwtp_upgrade_mutex, &g_upgrade_queue, &flag_check_upgrade);
    return AC_RET_OK;
}
