#include "acwtp_msg.h"
#include "config_ap_type.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "ac_ratelimit.h"
#include "main.h"
#include "pc_alarm.h"

ac_mutex acwtp_mutex;
struct list_node g_msg_queue = LIST_HEAD_INIT(g_msg_queue);
ac_mutex acwtp_msged_mutex;
ac_mutex acwtp_msged_gate;
struct list_node g_msged_queue = LIST_HEAD_INIT(g_msged_queue);
std::counting_semaphore<> sem_protocol{0};
ACWTPBool keep_loop = 0;

/* The shared copy of a split message: a header, then its bytes. */
struct acwtp_msg_shared {
    std::atomic<uint32_t> refs; /* records referring to it, plus a producer's hold */
    uint32_t size;              /* bytes after the header */
    uint32_t payload_at;        /* offset of the payload in them */

    uint8_t *data() { return reinterpret_cast<uint8_t *>(this + 1); }
};

namespace {

constexpr uint32_t kMacLen = 6;

/* ---- Memory bound of the outgoing list ---- */

/* Bytes held by the outgoing list's records: the records themselves, their
 * own data, and each shared copy once. Charged before anything is
 * allocated, released when it is freed. */
std::atomic<size_t> g_msg_bytes{0};

size_t record_cost(const ACWTP_MSG_TABLE *rec)
{
    return sizeof(ACWTP_MSG_TABLE) + (rec->shared ? 0 : rec->length);
}

size_t shared_cost(uint32_t size)
{
    return sizeof(acwtp_msg_shared) + size;
}

/* Takes n bytes of the bound; false (nothing taken, reported) when the list
 * would then hold more than ACWTP_MSG_QUEUE_MAX_BYTES. */
bool charge(size_t n)
{
    size_t cur = g_msg_bytes.load(std::memory_order_relaxed);
    do {
        if (n > ACWTP_MSG_QUEUE_MAX_BYTES || cur > ACWTP_MSG_QUEUE_MAX_BYTES - n) {
            /* APs' datagrams (alarms, client reports) queue records, and a
             * flood of them meets the bound at every one: limited. */
            static ac_ratelimit s_lines;
            AC_ERR_LIMITED(s_lines, "outgoing list full: %zu of %u bytes held, %zu more refused\n", cur,
                           ACWTP_MSG_QUEUE_MAX_BYTES, n);
            return false;
        }
    } while (!g_msg_bytes.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
    return true;
}

void uncharge(size_t n)
{
    g_msg_bytes.fetch_sub(n, std::memory_order_relaxed);
}

/* A shared copy of `mac_num` MACs and the payload, held once by the caller.
 * Null when memory is short. Its cost must have been charged. */
acwtp_msg_shared *shared_new(const uint8_t *macs, uint32_t mac_num, const uint8_t *payload, uint32_t payload_len)
{
    const uint32_t size = mac_num * kMacLen + payload_len;
    void *mem = malloc(sizeof(acwtp_msg_shared) + size);
    if (!mem)
        return nullptr;
    auto *sh = new (mem) acwtp_msg_shared;
    sh->refs.store(1, std::memory_order_relaxed);
    sh->size = size;
    sh->payload_at = mac_num * kMacLen;
    if (mac_num)
        memcpy(sh->data(), macs, mac_num * kMacLen);
    if (payload_len)
        memcpy(sh->data() + sh->payload_at, payload, payload_len);
    return sh;
}

/* Drops one hold; the last frees the copy and releases its cost. The
 * records of a split message may be freed by different threads (the
 * sender, the list emptying), hence the atomic count. */
void shared_put(acwtp_msg_shared *sh)
{
    if (sh->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    const size_t cost = shared_cost(sh->size);
    sh->~acwtp_msg_shared();
    free(sh);
    uncharge(cost);
}

/* Links a complete outgoing record (tail for a non-zero flag). */
void msg_list_link(ACWTP_MSG_TABLE *node, int flag) EXCLUDES(acwtp_mutex)
{
    ac_lock_guard hold(acwtp_mutex);
    if (flag)
        list_add_tail(&node->list, &g_msg_queue);
    else
        list_add(&node->list, &g_msg_queue);
}

/* A new outgoing record of its own holding `macs` MACs followed by
 * `payload`. Null when memory is short; *data_failed tells which allocation
 * failed. Its cost must have been charged. */
ACWTP_MSG_TABLE *msg_build(const ACWTP_MSG_TABLE *from, const uint8_t *macs, uint32_t mac_num,
                           const uint8_t *payload, uint32_t payload_len, bool *data_failed)
{
    *data_failed = false;
    auto *rec = static_cast<ACWTP_MSG_TABLE *>(calloc(1, sizeof(ACWTP_MSG_TABLE)));
    if (!rec)
        return nullptr;
    rec->type = from->type;
    rec->num_flag = from->num_flag;
    rec->flags = from->flags;
    rec->ap_num = static_cast<uint16_t>(mac_num);
    rec->length = mac_num * kMacLen + payload_len;
    INIT_LIST_HEAD(&rec->list);
    if (rec->length) {
        rec->msg = static_cast<uint8_t *>(malloc(rec->length));
        if (!rec->msg) {
            free(rec);
            *data_failed = true;
            return nullptr;
        }
        if (mac_num)
            memcpy(rec->msg, macs, mac_num * kMacLen);
        if (payload_len)
            memcpy(rec->msg + mac_num * kMacLen, payload, payload_len);
    }
    return rec;
}

enum class queue_rc { ok, full, no_record, no_data };

/*
 * Queues `mac_num` MACs with the payload as records of at most `per_record`
 * MACs each, in order (at the head each in turn when flag is 0, so the last
 * part ends up first), with send_times `send_times`. One record owns its
 * data; several share one copy of the MACs and the payload. The whole cost
 * is charged first: over the bound nothing is queued (full). An allocation
 * failure stops there (the records queued so far stay); *queued counts them.
 */
queue_rc queue_parts(const ACWTP_MSG_TABLE *from, const uint8_t *macs, uint32_t mac_num, uint32_t per_record,
                     const uint8_t *payload, uint32_t payload_len, uint8_t send_times, int flag,
                     uint32_t *queued)
{
    *queued = 0;
    const uint32_t parts = mac_num <= per_record ? 1 : (mac_num + per_record - 1) / per_record;
    if (parts == 1) {
        if (!charge(sizeof(ACWTP_MSG_TABLE) + mac_num * kMacLen + payload_len))
            return queue_rc::full;
        bool data_failed = false;
        ACWTP_MSG_TABLE *rec = msg_build(from, macs, mac_num, payload, payload_len, &data_failed);
        if (!rec) {
            uncharge(sizeof(ACWTP_MSG_TABLE) + mac_num * kMacLen + payload_len);
            return data_failed ? queue_rc::no_data : queue_rc::no_record;
        }
        rec->send_times = send_times;
        msg_list_link(rec, flag);
        *queued = 1;
        return queue_rc::ok;
    }

    const size_t copy_cost = shared_cost(mac_num * kMacLen + payload_len);
    const size_t need = parts * sizeof(ACWTP_MSG_TABLE) + copy_cost;
    if (!charge(need))
        return queue_rc::full;
    acwtp_msg_shared *sh = shared_new(macs, mac_num, payload, payload_len);
    if (!sh) {
        uncharge(need);
        return queue_rc::no_data;
    }
    queue_rc rc = queue_rc::ok;
    for (uint32_t first = 0; first < mac_num; first += per_record) {
        const uint32_t n = mac_num - first < per_record ? mac_num - first : per_record;
        auto *rec = static_cast<ACWTP_MSG_TABLE *>(calloc(1, sizeof(ACWTP_MSG_TABLE)));
        if (!rec) {
            rc = queue_rc::no_record;
            break;
        }
        rec->type = from->type;
        rec->num_flag = from->num_flag;
        rec->flags = from->flags;
        rec->send_times = send_times;
        rec->ap_num = static_cast<uint16_t>(n);
        rec->length = n * kMacLen + payload_len;
        rec->msg = sh->data() + first * kMacLen;
        rec->shared = sh;
        sh->refs.fetch_add(1, std::memory_order_relaxed);
        INIT_LIST_HEAD(&rec->list);
        msg_list_link(rec, flag);
        ++*queued;
    }
    // The records not made give their share back; the copy goes with the
    // last record (or now, when none was made).
    uncharge((parts - *queued) * sizeof(ACWTP_MSG_TABLE));
    shared_put(sh);
    return rc;
}

void free_mac_nodes(struct list_node *head)
{
    struct list_node *pos, *n;
    list_for_each_safe(pos, n, head) {
        list_del(pos);
        free(list_entry(pos, struct mac_list, list));
    }
    INIT_LIST_HEAD(head);
}

/* The AP's address as its record holds it; false when the AP has no record. */
bool ap_record_ip(const uint8_t *mac, uint8_t *ip)
{
    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *node = apconfig_hnode_find(mac, apconfig_hash_func(mac));
    if (!node)
        return false;
    memcpy(ip, node->info_basic.ip.ip, 4);
    return true;
}

bool ap_in_table(const uint8_t *mac)
{
    ac_lock_guard hold(g_apconfig_mutex);
    return apconfig_hnode_find(mac, apconfig_hash_func(mac)) != nullptr;
}

#ifndef AC_CLOUD_EDITION
/* Drops the joined-AP slot at ip if there is one; true when it did. The
 * check and the removal are one step: a slot dropped meanwhile by another
 * thread (which lowers the count itself) is not counted down twice. */
bool drop_joined(const uint8_t *ip)
{
    if (!delete_wtp_listinfo_if_joined(ip))
        return false;
    wtp_online_num_count.fetch_sub(1);
    return true;
}
#endif

} // namespace

/* ---- Outgoing list ---- */

void acwtp_send_signal_semaphore(unsigned dir)
{
    if (dir == ACWTP_SIGNAL_SEND_PROTOCOL)
        sem_protocol.release();
}

const uint8_t *acwtp_msg_payload(const ACWTP_MSG_TABLE *rec)
{
    if (rec->shared)
        return rec->shared->data() + rec->shared->payload_at;
    return rec->msg ? rec->msg + kMacLen * rec->ap_num : nullptr;
}

bool acwtp_msg_read(const ACWTP_MSG_TABLE *rec, uint32_t off, void *out, uint32_t n)
{
    if (off > rec->length || n > rec->length - off)
        return false;
    if (n == 0)
        return true;
    auto *dst = static_cast<uint8_t *>(out);
    if (!rec->shared) {
        if (!rec->msg)
            return false;
        memcpy(dst, rec->msg + off, n);
        return true;
    }
    const uint32_t mac_bytes = kMacLen * rec->ap_num;
    if (off < mac_bytes) {
        const uint32_t k = n < mac_bytes - off ? n : mac_bytes - off;
        memcpy(dst, rec->msg + off, k);
        dst += k;
        off += k;
        n -= k;
    }
    if (n)
        memcpy(dst, acwtp_msg_payload(rec) + (off - mac_bytes), n);
    return true;
}

size_t acwtp_msg_list_bytes(void)
{
    return g_msg_bytes.load(std::memory_order_relaxed);
}

int acwtp_msg_list_add(ACWTP_MSG_TABLE *new_node, int flag)
{
    if (!new_node) {
        AC_ERR("Add new node failed.\n");
        return AC_RET_NULL_POINTER;
    }
    const uint32_t mac_bytes = new_node->ap_num * kMacLen;
    // The sender reads ap_num MACs and the payload behind them: a record
    // shorter than its MACs, or with a length but no data, is refused.
    if (new_node->length < mac_bytes || (new_node->length && !new_node->msg)) {
        AC_ERR("Add new node failed.\n");
        return AC_RET_NULL_POINTER;
    }

    uint32_t queued = 0;
    if (new_node->ap_num > 0 && new_node->length > kMacLen && new_node->flags != PROTO_MSG) {
        queue_rc rc = queue_parts(new_node, new_node->msg, new_node->ap_num, ACWTP_MSG_MAX_MAC,
                                  acwtp_msg_payload(new_node), new_node->length - mac_bytes, 0, flag, &queued);
        if (rc != queue_rc::ok) {
            AC_ERR("Add new node failed.\n");
            return AC_RET_NULL_POINTER;
        }
        return AC_RET_OK;
    }

    if (!charge(sizeof(ACWTP_MSG_TABLE) + new_node->length)) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "Add new node failed.\n");
        return AC_RET_NULL_POINTER;
    }
    auto *rec = static_cast<ACWTP_MSG_TABLE *>(calloc(1, sizeof(ACWTP_MSG_TABLE)));
    if (!rec) {
        uncharge(sizeof(ACWTP_MSG_TABLE) + new_node->length);
        AC_ERR("Add new node failed.\n");
        return AC_RET_NULL_POINTER;
    }
    rec->ap_num = new_node->ap_num;
    rec->flags = new_node->flags;
    rec->length = new_node->length;
    rec->num_flag = new_node->num_flag;
    rec->type = new_node->type;
    INIT_LIST_HEAD(&rec->list);
    if (rec->length) {
        rec->msg = static_cast<uint8_t *>(malloc(rec->length));
        if (!rec->msg) {
            free(rec);
            uncharge(sizeof(ACWTP_MSG_TABLE) + new_node->length);
            return AC_RET_ERROR;
        }
        acwtp_msg_read(new_node, 0, rec->msg, rec->length);
    }
    msg_list_link(rec, flag);
    return AC_RET_OK;
}

int acmsg_to_acprotocol(ACWTP_MSG_TABLE *acmsg, int flag)
{
    int ret = acwtp_msg_list_add(acmsg, flag);
    if (ret != AC_RET_OK) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "Insert list failed.\n");
        return ret;
    }
    acwtp_send_signal_semaphore(ACWTP_SIGNAL_SEND_PROTOCOL);
    return AC_RET_OK;
}

ACWTP_MSG_TABLE *acwtp_msg_list_take_first(void)
{
    ac_lock_guard hold(acwtp_mutex);
    if (list_empty(&g_msg_queue))
        return nullptr;
    struct list_node *first = g_msg_queue.next;
    list_del(first);
    INIT_LIST_HEAD(first);
    return list_entry(first, ACWTP_MSG_TABLE, list);
}

void acwtp_msg_free(ACWTP_MSG_TABLE *node)
{
    if (!node)
        return;
    const size_t cost = record_cost(node);
    if (node->shared)
        shared_put(node->shared);
    else
        free(node->msg);
    free(node);
    uncharge(cost);
}

void acwtp_msg_list_del_all(void)
{
    // The records are unlinked under the lock and freed after it: nobody
    // can reach them once off the list, and producers and the sender are
    // not held up while a long list is freed.
    struct list_node gone;
    {
        ac_lock_guard hold(acwtp_mutex);
        if (list_empty(&g_msg_queue))
            return;
        gone.next = g_msg_queue.next;
        gone.prev = g_msg_queue.prev;
        gone.next->prev = &gone;
        gone.prev->next = &gone;
        INIT_LIST_HEAD(&g_msg_queue);
    }
    struct list_node *pos, *n;
    list_for_each_safe(pos, n, &gone) {
        list_del(pos);
        acwtp_msg_free(list_entry(pos, ACWTP_MSG_TABLE, list));
    }
}

void acwtp_msg_list_print(void)
{
    ac_lock_guard hold(acwtp_mutex);
    struct list_node *pos;
    list_for_each(pos, &g_msg_queue) {
        (void)list_entry(pos, ACWTP_MSG_TABLE, list);
    }
}

/* ---- Awaiting-ack list ---- */

void acwtp_msged_free(ACWTP_MSGED_QUEUE *node)
{
    if (!node)
        return;
    free_mac_nodes(&node->mac);
    free(node->msg);
    free(node);
}

void acwtp_msged_list_insert(ACWTP_MSGED_QUEUE *node, int flag)
{
    if (!node)
        return;
    ac_lock_guard hold(acwtp_msged_mutex);
    if (flag)
        list_add_tail(&node->list, &g_msged_queue);
    else
        list_add(&node->list, &g_msged_queue);
}

int acwtp_msged_list_add(ACWTP_MSG_TABLE *elem, uint32_t seq, int flag)
{
    if (!elem || elem->length == 0 || elem->ap_num == 0) {
        AC_ERR("Add new node failed.\n");
        return AC_RET_NULL_POINTER;
    }
    const uint32_t named = elem->num_flag == 1 ? 0 : elem->ap_num;
    if (!elem->msg || elem->length < named * kMacLen) {
        AC_ERR("Add new node failed.\n");
        return AC_RET_NULL_POINTER;
    }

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
    rec->length = elem->length - named * kMacLen;
    if (rec->length) {
        rec->msg = static_cast<uint8_t *>(malloc(rec->length));
        if (!rec->msg) {
            free(rec);
            AC_ERR("Add new node failed.\n");
            return AC_RET_NULL_POINTER;
        }
        acwtp_msg_read(elem, named * kMacLen, rec->msg, rec->length);
    }

    int listed = 0;
    if (elem->num_flag == 1) {
        listed = get_apmac_from_mib(&rec->mac);
        if (listed <= 0) {
            acwtp_msged_free(rec);
            AC_ERR("Add new node failed.\n");
            return AC_RET_ERROR;
        }
    } else {
        for (uint32_t i = 0; i < named; i++) {
            const uint8_t *mac = elem->msg + i * kMacLen;
#ifdef AC_CLOUD_EDITION
            /* Every cloud AP that is known and not link-down must answer. */
            if (get_ap_status(mac) == AP_LINK_DOWN)
                continue;
#else
            if (!get_ap_msged_condition(mac, elem->type))
                continue;
#endif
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
            AC_ERR("online mac num is zero\n");
            acwtp_msged_free(rec);
            return AC_RET_OK;
        }
    }
    rec->ap_num = static_cast<uint16_t>(listed);
    acwtp_msged_list_insert(rec, flag);
    return AC_RET_OK;
}

int list_add_msged_queue(ACWTP_MSG_TABLE *elem, uint32_t seq, int flag)
{
    int ret = acwtp_msged_list_add(elem, seq, flag);
    if (ret != AC_RET_OK)
        AC_ERR("Insert list failed.\n");
    return ret;
}

ACWTP_MSGED_QUEUE *acwtp_msged_list_find(uint32_t seq)
{
    struct list_node *pos;
    list_for_each(pos, &g_msged_queue) {
        ACWTP_MSGED_QUEUE *rec = list_entry(pos, ACWTP_MSGED_QUEUE, list);
        if (rec->seq_num == seq)
            return rec;
    }
    return nullptr;
}

int acwtp_msged_list_del_mac(uint32_t seq, const uint8_t *mac)
{
    // A sender between its send and the record's link finishes first.
    ac_lock_guard gate(acwtp_msged_gate);
    ac_lock_guard hold(acwtp_msged_mutex);
    ACWTP_MSGED_QUEUE *rec = acwtp_msged_list_find(seq);
    if (!rec)
        return AC_RET_ERROR;
    if (!mac)
        return AC_RET_OK;
    struct list_node *pos, *n;
    list_for_each_safe(pos, n, &rec->mac) {
        struct mac_list *m = list_entry(pos, struct mac_list, list);
        if (compare_ether_addr(m->ethaddr, mac) == 0) {
            list_del(pos);
            free(m);
            rec->ap_num--;
        }
    }
    if (list_empty(&rec->mac)) {
        list_del(&rec->list);
        acwtp_msged_free(rec);
    }
    return AC_RET_OK;
}

int acwtp_msged_list_del_node(uint32_t seq)
{
    ac_lock_guard hold(acwtp_msged_mutex);
    ACWTP_MSGED_QUEUE *rec = acwtp_msged_list_find(seq);
    if (rec) {
        list_del(&rec->list);
        acwtp_msged_free(rec);
    }
    return AC_RET_OK;
}

int acwtp_msged_list_backto_unmsg(ACWTP_MSGED_QUEUE *node, int flag)
{
    if (!node || (node->length == 0 && node->ap_num == 0)) {
        AC_ERR("Add new node failed.\n");
        return AC_RET_NULL_POINTER;
    }
    if (list_empty(&node->mac)) {
        AC_ERR("mac empty,Add new node failed.\n");
        return AC_RET_NULL_POINTER;
    }

    // The copies keep the send count; the sender records them with one more.
    ACWTP_MSG_TABLE proto{};
    proto.type = node->type;
    proto.flags = node->flags;
    proto.num_flag = 0;

    struct list_node *pos;
    uint32_t count = 0;
    list_for_each(pos, &node->mac) count++;
    auto *macs = static_cast<uint8_t *>(malloc(count * kMacLen));
    if (!macs) {
        AC_ERR("malloc errror,Add new node failed.\n");
        return AC_RET_NULL_POINTER;
    }
    uint32_t i = 0;
    list_for_each(pos, &node->mac) {
        memcpy(macs + i * kMacLen, list_entry(pos, struct mac_list, list)->ethaddr, kMacLen);
        i++;
    }

    uint32_t queued = 0;
    if (node->send_times == 1) {
        queue_rc rc = queue_parts(&proto, macs, count, count, node->msg, node->length, node->send_times, flag,
                                  &queued);
        free(macs);
        if (rc == queue_rc::no_data)
            AC_ERR("malloc errror,Add new node failed.\n");
        else if (rc != queue_rc::ok)
            AC_ERR("Add new node failed.\n");
        return rc == queue_rc::ok ? AC_RET_OK : AC_RET_NULL_POINTER;
    }

    // One record per missing AP, all sharing one copy of the payload.
    queue_rc rc = queue_parts(&proto, macs, count, 1, node->msg, node->length, node->send_times, flag, &queued);
    free(macs);
    if (rc == queue_rc::full) {
        AC_ERR("Add new node failed.\n");
        return AC_RET_NULL_POINTER;
    }
    if (rc != queue_rc::ok)
        AC_ERR("Add new node failed.%s\n", strerror(errno));
    return AC_RET_OK;
}

void msged_timeout(int seq)
{
    ACWTP_MSGED_QUEUE *rec;
    {
        // Unlinked first: an acknowledgement arriving meanwhile finds nothing.
        ac_lock_guard hold(acwtp_msged_mutex);
        rec = acwtp_msged_list_find(static_cast<uint32_t>(seq));
        if (rec)
            list_del(&rec->list);
    }
    // No record: every AP answered (the usual case) or recording failed.
    if (!rec) {
#ifdef AC_CLOUD_EDITION
        AC_ERR("seq num is not exited,msg response reved\n");
#else
        AC_DBG("seq num(%d) is not exited,msg response reved\n", seq);
#endif
        return;
    }
    if (rec->send_times < ACWTP_MSG_MAX_SEND) {
        AC_DBG("re trasmit........ap_num=[%d].......\n", rec->ap_num);
        if (acwtp_msged_list_backto_unmsg(rec, 1) == AC_RET_OK)
            acwtp_send_signal_semaphore(ACWTP_SIGNAL_SEND_PROTOCOL);
    } else {
        AC_ERR("send MAX times aready,quit.\n");
        if ((rec->type & 0xff) == SET_AP_UPGRADE_REQ)
            msged_queue_upgrade_failed(&rec->mac);
        else
            msged_queue_mac_status_change(&rec->mac);
    }
    acwtp_msged_free(rec);
}

void msged_queue_upgrade_failed(struct list_node *mac_head)
{
    if (!mac_head)
        return;
    struct list_node *pos;
    list_for_each(pos, mac_head) {
        const uint8_t *mac = list_entry(pos, struct mac_list, list)->ethaddr;
        if (!ap_in_table(mac))
            continue;
        const uint8_t status = AP_UPGRAD_FAILED;
        apconfig_mib_update(SET_AP_STATUS_REQ, mac, &status);
    }
}

void msged_queue_mac_status_change(struct list_node *mac_head)
{
    if (!mac_head)
        return;
    struct list_node *pos;
    list_for_each(pos, mac_head) {
        const uint8_t *mac = list_entry(pos, struct mac_list, list)->ethaddr;
        uint8_t ip[4];
        if (!ap_record_ip(mac, ip))
            continue;
        const uint8_t unused = 0; // the change carries no data, but must not be null
        apconfig_mib_update(SET_RESEND_FAILED_AP, mac, &unused);
        turn_online_client_down(mac, 0);
        trigger_assem_logs(VARNO_ALARM_CONFIG_FAILED, mac);
#ifdef AC_CLOUD_EDITION
        cloud_joined_drop(mac); /* keyed by MAC; a pending entry was never counted */
#else
        if (!drop_joined(ip)) {
            uint8_t joined_ip[4];
            if (acwtp_join_find_ip(mac, joined_ip))
                drop_joined(joined_ip);
        }
#endif
    }
}

void acwtp_msged_list_del_all(void)
{
    ac_lock_guard hold(acwtp_msged_mutex);
    struct list_node *pos, *n;
    list_for_each_safe(pos, n, &g_msged_queue) {
        list_del(pos);
        acwtp_msged_free(list_entry(pos, ACWTP_MSGED_QUEUE, list));
    }
    INIT_LIST_HEAD(&g_msged_queue);
}

void acwtp_msged_list_print(void)
{
    ac_lock_guard hold(acwtp_msged_mutex);
    struct list_node *pos, *mpos;
    list_for_each(pos, &g_msged_queue) {
        ACWTP_MSGED_QUEUE *rec = list_entry(pos, ACWTP_MSGED_QUEUE, list);
        list_for_each(mpos, &rec->mac) {
            (void)list_entry(mpos, struct mac_list, list);
        }
    }
}

int acmsg_queue_ap_message(const uint8_t *mac, uint16_t type, const uint8_t *payload, uint32_t len)
{
    if (!mac || (len && !payload))
        return AC_RET_ERROR;
    ACWTP_MSG_TABLE rec;
    memset(&rec, 0, sizeof(rec));
    rec.type = type;
    rec.ap_num = 1;
    rec.num_flag = 0;
    rec.send_times = 0;
    rec.flags = PROTO_MSG;
    rec.length = len + 6;
    rec.msg = static_cast<uint8_t *>(malloc(rec.length));
    if (!rec.msg) {
        AC_ERR("malloc failed.\n");
        return AC_RET_ERROR;
    }
    memcpy(rec.msg, mac, 6);
    if (len)
        memcpy(rec.msg + 6, payload, len);
    int ret = acmsg_to_acprotocol(&rec, 1);
    free(rec.msg);
    return ret;
}
