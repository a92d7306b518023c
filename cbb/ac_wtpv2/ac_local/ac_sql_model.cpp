/*
 * The store of a model learned from discovery. A file of its own so that a
 * program linking the discovery code without the AP rows (its tests) need
 * not pull in the rest of the row store.
 */
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ac_ratelimit.h"
#include "ac_sql.h"
#include "ac_sql_ap.h"
#include "ac_sql_ap_text.h"

using sqlap::fmt;
using sqlap::quote_text;

ac_ret sqlite_add_ap_type(uint16_t ap_type, const uint8_t *ap_name, uint32_t product_id,
                          uint8_t ssid_num_24g, uint8_t ssid_num_5g, uint8_t rf_num,
                          uint8_t flag_old_crc)
{
    if (ap_type == 0 || !ap_name) {
        AC_ERR("add ap_type error. \n");
        return AC_RET_ERROR;
    }
    char name[AP_POLICY_NAME_LEN + 1] = {0};
    memcpy(name, ap_name, strnlen(reinterpret_cast<const char *>(ap_name), 32));
    try {
        std::string nameq = quote_text(name, 32);
        ac_sql_hold hold(db); /* the count decides whether to insert */
        if (query_ap_type_exist(ap_type) > 0) {
            /* A rediscovery of a known model gets here: not a fault. The
             * lines are limited, as discovery requests are anyone's. */
            static ac_ratelimit s_lines;
            AC_DBG_LIMITED(s_lines, "this ap %s already exist;\n", name);
            return AC_RET_OK;
        }
        std::string values = fmt("%d,'%s',%d,%d,%d,%d,%d", ap_type, nameq.c_str(),
                                 static_cast<int>(product_id), ssid_num_24g, ssid_num_5g, rf_num,
                                 flag_old_crc);
        /* A store that keeps failing fails at every such request: limited. */
        static ac_ratelimit s_fail_lines;
        if (sqlap::run(fmt("insert into %s values(%s)", AP_PRODUCT_TABLE, values.c_str()), __func__, __LINE__,
                       "insert error ret=%d,errmsg=%s\n", &s_fail_lines) != SQLITE_OK)
            return AC_RET_ERROR;
    } catch (const std::bad_alloc &) {
        perror("malloc");
        return AC_RET_ERROR;
    }
    static ac_ratelimit s_lines;
    AC_PRINT_LIMITED(s_lines, "\n\n insert new ap type success\n");
    return AC_RET_OK;
}
