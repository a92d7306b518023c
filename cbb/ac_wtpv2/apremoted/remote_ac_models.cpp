/*
 * Model names of the web rows: the AC link's controller models (shared with
 * the slave end) and apmgrd's AP models, never copies of either.
 */
#include <stdio.h>
#include <string.h>

#include "ac_link_models.h"
#include "ac_mib.h"
#include "acwtp.h"
#include "remote_ac_models.h"

namespace {

constexpr unsigned kApTypeMax = 75;

} // namespace

const char *remote_ac_type_name(unsigned type)
{
    const char *n = type <= AC_LINK_MODEL_TYPE_MAX ? ac_link_model_name(static_cast<uint16_t>(type)) : nullptr;
    return n ? n : "";
}

const char *remote_ap_type_name(unsigned type)
{
    if (type < 1 || type > kApTypeMax || type >= AP_PRODUCT_MAX || g_ap_product[type].ap_type != type)
        return "";
    return reinterpret_cast<const char *>(g_ap_product[type].ap_name);
}

int ac_name_obtain(unsigned type, char *name)
{
    const char *n = remote_ac_type_name(type);
    if (!name || !n[0])
        return AC_RET_ERROR;
    snprintf(name, 32, "%s", n);
    return AC_RET_OK;
}
