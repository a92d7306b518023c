/*
 * Policy reads: the list of a kind with the number of users of each policy,
 * and one policy by name in the form in which it was set.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cgi_clients.h"
#include "cgi_policy.h"
#include "config_ap_type.h"

// Answers reads of stored policies in two shapes: whole lists, passed on from the store's function
// for the kind, and single policies by name. Every single read goes through policy_read_by_name,
// which picks by request code either a plain copy of the stored record or a conversion to the web
// form. The getters per kind merely choose the codes and leave the sending to send_by_name. These
// asserts keep each record within the fixed buffer used there; one that outgrew it would otherwise
// come back as length 0 and be answered without data.
static_assert(sizeof(wifi_basic_full_param_cfg) <= POLICY_BY_NAME_MAX && sizeof(wifi_rf_full_param_cfg) <= POLICY_BY_NAME_MAX &&
              sizeof(CONFIG_ALARM_POLICY) <= POLICY_BY_NAME_MAX && sizeof(CONFIG_PASSWORD_POLICY) <= POLICY_BY_NAME_MAX &&
              sizeof(CONFIG_REBOOT_POLICY) <= POLICY_BY_NAME_MAX && sizeof(CONFIG_QVLAN_POLICY) <= POLICY_BY_NAME_MAX &&
              sizeof(CONFIG_WL_DEPLOY_POLICY) <= POLICY_BY_NAME_MAX);

namespace {

/* The request's name: at most 32 bytes of the data, to its first NUL. */
void take_name(const void *name, int length, char out[AP_POLICY_NAME_LEN + 1])
{
    // Clearing all 33 bytes first leaves the name terminated at any length, and makes a null name
    // or a length of 0 or less the empty name.
    memset(out, 0, AP_POLICY_NAME_LEN + 1);
    if (!name || length <= 0)
        return;
    // A length of 40 is cut to 32 and a length of 5 stays 5; strnlen then stops at a NUL or at
    // that bound, so an unterminated name is not read past the request's data.
    const size_t max = static_cast<size_t>(length) < AP_POLICY_NAME_LEN ? static_cast<size_t>(length)
                                                                          : AP_POLICY_NAME_LEN;
    memcpy(out, name, strnlen(static_cast<const char *>(name), max));
}

/* Reads one record by name into a zeroed record at out (room bytes); its
 * size, 0 when it does not fit. */
template <typename Rec, typename Read>
uint32_t read_by_name(const void *name, int length, uint8_t *out, size_t room, Read read)
{
    // Tested before the store is asked, so a buffer that is too small costs no query and stays
    // untouched.
    if (room < sizeof(Rec))
        return 0;
    char key[AP_POLICY_NAME_LEN + 1];
    take_name(name, length, key);
    Rec rec;
    // The reader's result is not looked at: a name without a policy leaves these zeros in place,
    // and the caller still gets a full-size record. The length therefore does not tell found from
    // missing.
    memset(&rec, 0, sizeof rec);
    read(&rec, key);
    memcpy(out, &rec, sizeof rec);
    return sizeof rec;
}

/* The web form of an SSID or radio policy; 0 when the store fails. */
template <typename Rec, typename Assem>
uint32_t web_form_by_name(const void *name, int length, uint8_t *out, size_t room, Assem assem)
{
    // Needs no clearing, because it is copied out only after assem has succeeded, and assem
    // assigns the whole record then. The room test comes first, so a short buffer skips the store.
    Rec rec;
    if (room < sizeof(Rec) || assem(name, length, &rec) != AC_RET_OK)
        return 0;
    memcpy(out, &rec, sizeof rec);
    return sizeof rec;
}

/* One policy by name, answered on the control socket with type `type`. */
int send_by_name(int fd, int type, unsigned code, const void *name, int length)
{
    // `type` and `code` are separate because the deployment reply carries another type than the
    // code that selects its record. A length of 0 is sent with a null pointer, as a reply without
    // data.
    uint8_t rec[POLICY_BY_NAME_MAX];
    const uint32_t len = policy_read_by_name(code, name, length, rec, sizeof rec);
    if (send_msg_to_cgi(fd, type, len ? rec : nullptr, static_cast<int>(len)) != AC_RET_OK) {
        AC_ERR("msg send error\n");
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Bits count from the lowest: bit(0x0C, 3) shifts to 1 and gives 1, bit(0x0C, 4) gives 0.
uint8_t bit(uint8_t v, int b)
{
    return static_cast<uint8_t>((v >> b) & 1u);
}

} // namespace

ac_ret policy_list_obtain(unsigned code, uint8_t **msg, unsigned *len)
{
    switch (code) {
    case GET_REBOOT_POLICY_REQ:
        return sqlite_reboot_policy_obtain(msg, len);
    case GET_ALARM_POLICY_REQ:
        return sqlite_alarm_policy_obtain(msg, len);
    case GET_PASSWORD_POLICY_REQ:
        return sqlite_password_policy_obtain(msg, len);
    case GET_WL_DEPLOY_POLICY_REQ:
        return sqlite_wl_deploy_policy_obtain(msg, len);
    case GET_WL_BASIC_POLICY_REQ:
        return sqlite_wl_basic_policy_obtain(msg, len);
    case GET_WL_RF_POLICY_REQ:
        return sqlite_wl_rf_policy_obtain(msg, len);
    case GET_QVLAN_POLICY_REQ:
        return sqlite_qvlan_policy_obtain(msg, len);
    // *msg and *len are not written on this path, so a caller that goes on to use them has to
    // initialise them, as ac_get_data_from_database does.
    default:
        return AC_RET_ERROR;
    }
}

uint32_t policy_read_by_name(unsigned code, const void *name, int length, uint8_t *out, size_t room)
{
    if (!out)
        return 0;
    switch (code) {
    case GET_REBOOT_POLICY_REQ:
        return read_by_name<CONFIG_REBOOT_POLICY>(name, length, out, room, sqlite_reboot_policy_obtain_by_name);
    case GET_ALARM_POLICY_REQ:
        return read_by_name<CONFIG_ALARM_POLICY>(name, length, out, room, sqlite_alarm_policy_obtain_by_name);
    case GET_PASSWORD_POLICY_REQ:
        return read_by_name<CONFIG_PASSWORD_POLICY>(name, length, out, room, sqlite_get_password_policy_by_name);
    case GET_WL_DEPLOY_POLICY_REQ:
        return read_by_name<CONFIG_WL_DEPLOY_POLICY>(name, length, out, room, sqlite_get_wl_deploy_policy_by_name);
    case GET_QVLAN_POLICY_REQ:
        return read_by_name<CONFIG_QVLAN_POLICY>(name, length, out, room, sqlite_get_qvlan_policy_by_name);
    case GET_WL_BASIC_POLICY_REQ:
        return web_form_by_name<wifi_basic_full_param_cfg>(name, length, out, room, assem_wl_basic_policy_by_name);
    case GET_WL_RF_POLICY_REQ:
        return web_form_by_name<wifi_rf_full_param_cfg>(name, length, out, room, assem_wl_rf_policy_by_name);
    default:
        return 0;
    }
}

int ac_get_data_from_database(int fd, int type)
{
    // Taken out before the switch because this list is no policy and does not come through
    // policy_list_obtain.
    if (type == GET_AP_CLINET_REQ) {
        ac_get_ac_online_client(fd); /* answers on its own */
        return AC_RET_OK;
    }
    uint8_t *msg = nullptr;
    unsigned len = 0;
    // An unknown type is refused here without a reply, whereas a failed store read further down
    // still sends one. A new kind has to be added to this switch as well as to the one in
    // policy_list_obtain.
    switch (type) {
    case GET_REBOOT_POLICY_REQ:
    case GET_ALARM_POLICY_REQ:
    case GET_PASSWORD_POLICY_REQ:
    case GET_WL_DEPLOY_POLICY_REQ:
    case GET_WL_BASIC_POLICY_REQ:
    case GET_WL_RF_POLICY_REQ:
    case GET_QVLAN_POLICY_REQ:
        break;
    default:
        AC_ERR("msg error\n");
        return AC_RET_ERROR;
    }
    if (policy_list_obtain(static_cast<unsigned>(type), &msg, &len) != AC_RET_OK) {
        AC_ERR("failed\n");
        // Dropping the length makes the reply go out without data, whatever the store left behind,
        // so the client is still answered.
        len = 0;
    }
    int rc = send_msg_to_cgi(fd, type, len ? msg : nullptr, static_cast<int>(len));
    // The list belongs to this function once the store has returned it; msg starts as null, so
    // freeing is also right when nothing was allocated.
    free(msg);
    if (rc != AC_RET_OK) {
        AC_ERR("msg send error\n");
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int get_reboot_policy_by_name(int fd, const void *name, int length)
{
    return send_by_name(fd, GET_REBOOT_POLICY_REQ, GET_REBOOT_POLICY_REQ, name, length);
}

int get_alarm_policy_by_name(int fd, const void *name, int length)
{
    return send_by_name(fd, GET_ALARM_POLICY_REQ, GET_ALARM_POLICY_REQ, name, length);
}

int get_password_policy_by_name(int fd, const void *name, int length)
{
    return send_by_name(fd, GET_PASSWORD_POLICY_REQ, GET_PASSWORD_POLICY_REQ, name, length);
}

int get_qvlan_policy_by_name(int fd, const void *name, int length)
{
    return send_by_name(fd, GET_QVLAN_POLICY_REQ, GET_QVLAN_POLICY_REQ, name, length);
}

int get_wl_deploy_policy_by_name(int fd, const void *name, int length)
{
    // The one getter by name whose reply type differs from its lookup code; passing the RESP value
    // as the code would select no record.
    return send_by_name(fd, GET_WL_DEPLOY_POLICY_RESP, GET_WL_DEPLOY_POLICY_REQ, name, length);
}

int assem_wl_basic_policy_by_name(const void *name, int length, struct wifi_basic_full_param_cfg *out)
{
    if (!out)
        return AC_RET_ERROR;
    char key[AP_POLICY_NAME_LEN + 1];
    take_name(name, length, key);
    CONFIG_WL_BASIC_POLICY p;
    memset(&p, 0, sizeof p);
    if (sqlite_wl_basic_policy_get_by_name(&p, key) != AC_RET_OK) {
        AC_ERR("failed\n");
        return AC_RET_ERROR;
    }
    const CONFIG_WL_BASIC_ALL &b = p.info_basic;
    // The form is built in a local and assigned at the end, which keeps `out` untouched when the
    // store fails.
    struct wifi_basic_full_param_cfg w;
    memset(&w, 0, sizeof w);
    memcpy(w.policy_name, p.name, strnlen(reinterpret_cast<const char *>(p.name), AP_POLICY_NAME_LEN));
    // The stored length is held to the size of the source array, so a wrong length in the database
    // cannot make the copy read beyond it. The key below is treated the same way.
    const size_t ssid_len = b.ssid.ssid_length < sizeof b.ssid.ssid ? b.ssid.ssid_length : sizeof b.ssid.ssid;
    memcpy(w.ssid, b.ssid.ssid, ssid_len);
    // The names cross over here: sec_mode comes from auth_type, and cipher_type from secure_mode.
    // Pairing them by similar names would swap the two values in the form.
    w.sec_mode = b.wlSecure.wpa_secure_mode.auth_type;
    w.cipher_type = b.wlSecure.secure_mode;
    const struct config_key &k = b.wlSecure.wpa_secure_mode.key;
    memcpy(w.password, k.key, k.key_length < sizeof k.key ? k.key_length : sizeof k.key);
    // The interval is stored as raw bytes and copied without any change of byte order.
    memcpy(&w.interval_time, b.wlSecure.wpa_secure_mode.key_time, sizeof w.interval_time);
    w.maxNum = b.client_number;
    w.vlan_id = b.vlan_id;
    // With wl_basic_set 0x08 the form gets sta_isolation 1 and hide 0; with 0x04 it is the other
    // way round.
    w.sta_isolation = bit(b.wl_basic_set, 3);
    w.hide = bit(b.wl_basic_set, 2);
    memcpy(w.radius_server, b.wlSecure.wpa_secure_mode.radius_server, sizeof w.radius_server);
    w.radius_port = b.wlSecure.wpa_secure_mode.radius_port;
    *out = w;
    return AC_RET_OK;
}

void put_policy_rf_full_data(int radio, const CONFIG_WL_RF_V2 *e, struct wifi_rf_full_param_cfg *f)
{
    // The form holds one array of two per setting, so any other index would write outside it; such
    // a call leaves the form as it was.
    if (!e || !f || radio < 0 || radio > 1)
        return;
    const int r = radio;
    // Six flags share this byte. 0x86 has bits 1, 2 and 7 set, so wlEn, wmm and portManage become
    // 1 and the other three 0. Bits 0 and 5 are not carried into the form.
    const uint8_t s = e->RF_basic_setting;
    f->wlEn[r] = bit(s, 1);
    f->wmm[r] = bit(s, 2);
    f->apsd[r] = bit(s, 3);
    f->ap_isolation[r] = bit(s, 4);
    f->g5_priority[r] = bit(s, 6);
    f->portManage[r] = bit(s, 7);
    f->wl_mode[r] = e->network_mode;
    f->bandwidth[r] = e->bandwidth;
    f->channel[r] = e->channel;
    f->country_code[r] = e->country_code;
    f->extend_channel[r] = e->expand_channel;
    f->tx_pwr[r] = e->TXpower;
    f->rssi[r] = e->rssi;
    f->sta_timeout[r] = e->sta_timeout;
}

int assem_wl_rf_policy_by_name(const void *name, int length, struct wifi_rf_full_param_cfg *out)
{
    if (!out)
        return AC_RET_ERROR;
    char key[AP_POLICY_NAME_LEN + 1];
    take_name(name, length, key);
    CONFIG_WL_RF_POLICY p;
    memset(&p, 0, sizeof p);
    if (sqlite_wl_rf_policy_get_by_name(&p, key) != AC_RET_OK) {
        AC_ERR("failed\n");
        return AC_RET_ERROR;
    }
    struct wifi_rf_full_param_cfg f;
    memset(&f, 0, sizeof f);
    memcpy(f.policy_name, p.name, strnlen(reinterpret_cast<const char *>(p.name), AP_POLICY_NAME_LEN));
    // Each call fills one column, so both are needed for a complete form; the order does not
    // matter.
    put_policy_rf_full_data(0, &p.info_rf[0], &f);
    put_policy_rf_full_data(1, &p.info_rf[1], &f);
    *out = f;
    return AC_RET_OK;
}

int get_wl_basic_policy_by_name(int fd, const void *name, int length)
{
    // The result is dropped on purpose of the interface: the caller gets 0 even when the send
    // failed, which send_by_name has then logged.
    send_by_name(fd, GET_WL_BASIC_POLICY_REQ, GET_WL_BASIC_POLICY_REQ, name, length);
    return AC_RET_OK;
}

int get_wl_rf_policy_by_name(int fd, const void *name, int length)
{
    send_by_name(fd, GET_WL_RF_POLICY_REQ, GET_WL_RF_POLICY_REQ, name, length);
    return AC_RET_OK;
}
