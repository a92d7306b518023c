/*
 * VLAN rules of the controller's own switch ports (see acwtp_client_vlan.h).
 */
#include "acwtp_client_vlan.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <cjson/cJSON.h>

#include "ac_env.h"
#include "acwtp.h"
#include "cfm.h"
#include "cgi_ap_ops.h"
#include "nvram.h"

namespace {

constexpr int kMaxIds = 48;       /* ids of one rule, and slots 0..47 */
constexpr int kSlots = 48;
constexpr int kExtraSlot = 49;    /* qvlan49_vlanid: the extra VLAN */
constexpr int kMaxItems = 48;
constexpr size_t kMaxItemLen = 15;
constexpr size_t kMaxBoundLen = 7;
constexpr long kMaxVlanId = 4094;
constexpr int kParseOver = -1;    /* more than 48 ids */
constexpr int kParseBad = -2;     /* not a VLAN list */
constexpr size_t kRuleTextMax = VLAN_RULE_PORT_LEN + VLAN_RULE_VLAN_LEN;

const char kAnswerOk[] = "{\"errCode\":\"0\"}";
const char kAnswerBad[] = "{\"errCode\":\"1\"}";
const char kAnswerOver[] = "vlan_num_over";

std::string slot_key(int slot)
{
    return "qvlan" + std::to_string(slot) + "_vlanid";
}

std::string ports_key(long id)
{
    return "vlan" + std::to_string(id) + "ports";
}

/* The number at the start of a text, as the store's readers take it: 0 when
 * there is none. */
long number_of(const char *s)
{
    return s ? strtol(s, nullptr, 10) : 0;
}

/* A slot is free when its key is missing or its value begins with "0". */
bool slot_used(int slot, long *id)
{
    const char *v = bcm_nvram_get(slot_key(slot).c_str());
    if (!v || v[0] == '0')
        return false;
    *id = number_of(v);
    return true;
}

/* One decimal bound of 1..4094 of at most 7 characters, digits only. */
bool parse_bound(const char *s, size_t n, long *out)
{
    if (n == 0 || n > kMaxBoundLen)
        return false;
    long v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!isdigit(static_cast<unsigned char>(s[i])))
            return false;
        v = v * 10 + (s[i] - '0');
    }
    if (v < 1 || v > kMaxVlanId)
        return false;
    *out = v;
    return true;
}

/*
 * The VLAN text into ids (in order, a range a-b as a..b, nothing when
 * a > b): the count, kParseOver for more than 48 ids, kParseBad for a text
 * that is not a list of 1 to 48 items, each an id or a range of ids 1..4094.
 * The whole text is checked before ids are counted, so a malformed text is
 * never taken for a long one.
 */
int parse_vlans(const char *text, long ids[kMaxIds])
{
    struct item {
        long a, b;
    } items[kMaxItems];
    int n_items = 0;
    const char *p = text;
    for (;;) {
        const size_t len = strcspn(p, ",");
        if (len == 0 || len > kMaxItemLen || n_items == kMaxItems)
            return kParseBad;
        const char *dash = static_cast<const char *>(memchr(p, '-', len));
        item it{};
        if (!dash) {
            if (!parse_bound(p, len, &it.a))
                return kParseBad;
            it.b = it.a;
        } else if (!parse_bound(p, static_cast<size_t>(dash - p), &it.a) ||
                   !parse_bound(dash + 1, len - static_cast<size_t>(dash - p) - 1, &it.b)) {
            return kParseBad;
        }
        items[n_items++] = it;
        p += len;
        if (*p == '\0')
            break;
        ++p; /* "," */
    }
    int n = 0;
    for (int i = 0; i < n_items; ++i)
        for (long id = items[i].a; id <= items[i].b; ++id) {
            if (n == kMaxIds)
                return kParseOver;
            ids[n++] = id;
        }
    return n;
}

/* Front ports "1".."5" into switch-port digits '0'..'4', in order and with
 * repeats; false for an empty text or any other character. */
bool parse_ports(const char *text, std::string *digits)
{
    if (text[0] == '\0')
        return false;
    digits->clear();
    for (const char *p = text; *p; ++p) {
        if (*p < '1' || *p > '5')
            return false;
        digits->push_back(static_cast<char>(*p - 1));
    }
    return true;
}

/* Refuses when the free slots are fewer than the ids not yet in a slot. */
bool check_vlans_add(const long *ids, int n)
{
    int free_slots = 0, matches = 0;
    for (int s = 0; s < kSlots; ++s) {
        long held = 0;
        if (!slot_used(s, &held)) {
            ++free_slots;
            continue;
        }
        for (int i = 0; i < n; ++i)
            matches += ids[i] == held;
    }
    return free_slots >= n - matches;
}

/* The port list of a VLAN that has none: every port tagged, then the CPU. */
std::string WebStrToNvram(const std::string &digits)
{
    std::string list;
    for (char d : digits) {
        list += d;
        list += "t ";
    }
    return list + "5*";
}

/* Puts each port not yet in the list in front, tagged; the last given ends
 * up first. */
std::string nvram_add_port(std::string list, const std::string &digits)
{
    for (char d : digits)
        if (list.find(d) == std::string::npos)
            list = std::string(1, d) + "t " + list;
    return list;
}

/* Removes the port, a "t" right behind it and the blanks after; false when
 * the port is not in the list. */
bool nvram_del_port(std::string *list, char digit)
{
    const size_t at = list->find(digit);
    if (at == std::string::npos)
        return false;
    size_t end = at + 1;
    if (end < list->size() && (*list)[end] == 't')
        ++end;
    while (end < list->size() && (*list)[end] == ' ')
        ++end;
    list->erase(at, end - at);
    return true;
}

/* Frees the first slot that holds the id. */
void qvlan_unset(long id)
{
    for (int s = 0; s < kSlots; ++s) {
        long held = 0;
        if (slot_used(s, &held) && held == id) {
            bcm_nvram_unset(slot_key(s).c_str());
            return;
        }
    }
}

/* Takes the ports out of a VLAN's list; a VLAN left without a member loses
 * its list and its slot. */
void del_ports_from_nvram(long id, const std::string &digits)
{
    const std::string key = ports_key(id);
    const char *v = bcm_nvram_get(key.c_str());
    if (!v)
        return;
    std::string list = v;
    bool removed = false;
    for (char d : digits) {
        if (!nvram_del_port(&list, d))
            continue;
        removed = true;
        if (list.compare(0, 2, "5*") == 0) {
            bcm_nvram_unset(key.c_str());
            qvlan_unset(id);
            return;
        }
    }
    if (removed)
        bcm_nvram_set(key.c_str(), list.c_str());
}

void remove_extra_vlan_ports()
{
    if (const char *v = bcm_nvram_get(slot_key(kExtraSlot).c_str()))
        bcm_nvram_unset(ports_key(number_of(v)).c_str());
}

/* The extra VLAN takes the smallest id of 1..49 that no slot 0..48 holds
 * (50 when all are held), with every port untagged. */
void set_extra_vlan()
{
    bool used[kExtraSlot + 1] = {false};
    for (int s = 0; s <= kSlots; ++s) {
        const char *v = bcm_nvram_get(slot_key(s).c_str());
        const long id = number_of(v);
        if (v && id >= 1 && id <= kExtraSlot)
            used[id] = true;
    }
    long extra = kExtraSlot + 1;
    for (long id = 1; id <= kExtraSlot; ++id)
        if (!used[id]) {
            extra = id;
            break;
        }
    bcm_nvram_set(slot_key(kExtraSlot).c_str(), std::to_string(extra).c_str());
    bcm_nvram_set(ports_key(extra).c_str(), "0 1 2 3 4 5*");
}

/*
 * Adds a checked rule to nvram: 0, kParseOver when the ids are too many or
 * the slots too few (nothing changed then), kParseBad for a malformed VLAN
 * text. The extra VLAN's list goes before the rule's lists are made, since
 * the rule may name the extra VLAN's id.
 */
int set_vlan_nvram(const std::string &digits, const char *vlans)
{
    long ids[kMaxIds];
    const int n = parse_vlans(vlans, ids);
    if (n < 0)
        return n;
    if (!check_vlans_add(ids, n))
        return kParseOver;
    remove_extra_vlan_ports();
    for (int i = 0; i < n; ++i) {
        const std::string key = ports_key(ids[i]);
        const char *v = bcm_nvram_get(key.c_str());
        const std::string list = v ? nvram_add_port(v, digits) : WebStrToNvram(digits);
        bcm_nvram_set(key.c_str(), list.c_str());
        int first_free = -1;
        bool held = false;
        for (int s = 0; s < kSlots && !held; ++s) {
            long id = 0;
            if (slot_used(s, &id))
                held = id == ids[i];
            else if (first_free < 0)
                first_free = s;
        }
        if (!held && first_free >= 0)
            bcm_nvram_set(slot_key(first_free).c_str(), std::to_string(ids[i]).c_str());
    }
    set_extra_vlan();
    return 0;
}

/* Removes a stored rule from nvram. A stored text that is not a rule this
 * handler would accept (hand-edited store) is left out of nvram's changes. */
void del_vlan_nvram(const char *rule)
{
    const char *semi = strchr(rule, ';');
    std::string digits;
    long ids[kMaxIds];
    int n = kParseBad;
    if (semi && parse_ports(std::string(rule, static_cast<size_t>(semi - rule)).c_str(), &digits))
        n = parse_vlans(semi + 1, ids);
    if (n < 0) {
        AC_ERR("stored VLAN rule \"%s\" is not a rule; nvram left as it is\n", rule);
        return;
    }
    remove_extra_vlan_ports();
    for (int i = 0; i < n; ++i)
        del_ports_from_nvram(ids[i], digits);
    set_extra_vlan();
}

int rule_count()
{
    char v[32];
    GetValue("vlan_conf_num", v, sizeof v);
    const long n = number_of(v);
    return n > 0 && n < INT_MAX ? static_cast<int>(n) : 0;
}

std::string rule_key(int k)
{
    return "vlan_conf_" + std::to_string(k);
}

/* A rule number: decimal digits only. */
bool parse_rule_number(const char *text, long *k)
{
    const size_t n = strlen(text);
    if (n == 0 || n > 9)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!isdigit(static_cast<unsigned char>(text[i])))
            return false;
    *k = strtol(text, nullptr, 10);
    return true;
}

void delete_rule(const char *id_text)
{
    const int n = rule_count();
    long k = 0;
    if (!parse_rule_number(id_text, &k) || k < 1 || k > n)
        return;
    char text[kRuleTextMax + 64];
    GetValue(rule_key(static_cast<int>(k)).c_str(), text, sizeof text);
    if (text[0] != '\0')
        del_vlan_nvram(text);
    for (int i = static_cast<int>(k); i < n; ++i) {
        GetValue(rule_key(i + 1).c_str(), text, sizeof text);
        SetValue(rule_key(i).c_str(), text);
    }
    UnSetValue(rule_key(n).c_str());
    SetValue("vlan_conf_num", std::to_string(n - 1).c_str());
}

uint32_t answer(uint8_t *reply, size_t room, const char *text)
{
    const size_t n = strlen(text);
    if (n > room)
        return 0;
    memcpy(reply, text, n);
    return static_cast<uint32_t>(n);
}

/* A text field of the record: false when it fills its field unterminated. */
bool field_text(const char *field, size_t size, std::string *out)
{
    const size_t n = strnlen(field, size);
    if (n == size)
        return false;
    out->assign(field, n);
    return true;
}

} // namespace

int remote_set_vlan(const AC_MSG_PKT *msg, uint8_t *reply, size_t room, uint32_t *len)
{
    *len = 0;
    const size_t have = msg ? acmsg_data_len(msg) : 0;
    if (have == 0) {
        AC_ERR("error\n");
        return AC_RET_ERROR;
    }
    /* A short record counts with zeros for what did not arrive. */
    AC_WTP_Vlan_Info_Data_t rec;
    memset(&rec, 0, sizeof rec);
    memcpy(&rec, msg->data, have < sizeof rec ? have : sizeof rec);

    std::string action, ports, vlans, id;
    field_text(rec.action, sizeof rec.action, &action);
    if (action == "add") {
        std::string digits;
        int r = kParseBad;
        if (field_text(rec.port, sizeof rec.port, &ports) && field_text(rec.vlan, sizeof rec.vlan, &vlans) &&
            parse_ports(ports.c_str(), &digits))
            r = set_vlan_nvram(digits, vlans.c_str());
        if (r == kParseOver) {
            *len = answer(reply, room, kAnswerOver);
            return AC_RET_ERROR;
        }
        if (r == kParseBad) {
            AC_ERR("VLAN rule refused: ports must be 1 to 5, VLANs ids 1 to 4094 or ranges, \",\" between\n");
            *len = answer(reply, room, kAnswerBad);
            return AC_RET_ERROR;
        }
        const int n = rule_count() + 1;
        SetValue(rule_key(n).c_str(), (ports + ";" + vlans).c_str());
        SetValue("vlan_conf_num", std::to_string(n).c_str());
    } else if (action == "del") {
        if (field_text(rec.ID, sizeof rec.ID, &id))
            delete_rule(id.c_str());
    }
    CommitCfm();
    bcm_nvram_commit();
    *len = answer(reply, room, kAnswerOk);
    return AC_RET_OK;
}

int remote_get_vlan(uint8_t *reply, size_t room, uint32_t *len)
{
    *len = 0;
    cJSON *array = cJSON_CreateArray();
    if (!array)
        return AC_RET_OK;
    const int n = rule_count();
    /* Each rule adds at least "{}," to the text: beyond room/3 rules the
     * answer could not fit anyway. */
    const int most = static_cast<int>(room / 3 + 1);
    for (int k = 1; k <= n && k <= most; ++k) {
        char text[kRuleTextMax + 64];
        GetValue(rule_key(k).c_str(), text, sizeof text);
        cJSON *obj = cJSON_CreateObject();
        if (!obj)
            break;
        cJSON_AddItemToArray(array, obj);
        /* "<ports>;<vlans>": the ports up to the first ";" (not empty), the
         * VLANs up to the first blank after it (not empty). */
        const char *semi = strchr(text, ';');
        if (!semi || semi == text)
            continue;
        const char *v = semi + 1;
        while (isspace(static_cast<unsigned char>(*v)))
            ++v;
        size_t vn = 0;
        while (v[vn] && !isspace(static_cast<unsigned char>(v[vn])))
            ++vn;
        if (vn == 0)
            continue;
        cJSON_AddStringToObject(obj, "vlan", std::string(v, vn).c_str());
        cJSON_AddStringToObject(obj, "port", std::string(text, static_cast<size_t>(semi - text)).c_str());
    }
    if (char *printed = cJSON_PrintUnformatted(array)) {
        *len = answer(reply, room, printed);
        cJSON_free(printed);
    }
    cJSON_Delete(array);
    return AC_RET_OK;
}

uint32_t remote_row_get_vlan(const AC_MSG_PKT *, uint8_t *area, size_t room)
{
    AC_COLOUR("1;31", "%s[%d]GET_REMOTE_VLAN_REQ\n", "handle_remote_get_data_req", __LINE__);
    uint32_t len = 0;
    remote_get_vlan(area, room, &len);
    return len;
}

uint32_t remote_row_set_vlan(const AC_MSG_PKT *msg, uint8_t *area, size_t room)
{
    AC_COLOUR("1;31", "%s[%d]SET_REMOTE_VLAN_REQ\n", "handle_remote_get_data_req", __LINE__);
    uint32_t len = 0;
    remote_set_vlan(msg, area, room, &len);
    return len;
}
