// Host build of the board's nvram: a KvStore over "/etc/nvram.conf"; the
// board calls that would write flash are journalled.
#include "nvram.h"

#include <string>

#include "kv_store.h"
#include "plat_io.h"

using namespace ac::platform;

namespace {

KvStore &store()
{
    static KvStore s("/etc/nvram.conf");
    return s;
}

} // namespace

extern "C" const char *bcm_nvram_get(const char *name)
{
    if (!name)
        return nullptr;
    auto v = store().get(name);
    // Callers keep the pointer while other threads may set the same name.
    return v ? intern(*v) : nullptr;
}

extern "C" int bcm_nvram_set(const char *name, const char *value)
{
    if (!name || !value)
        return -1;
    return store().set(name, value) ? 0 : -1;
}

extern "C" int bcm_nvram_unset(const char *name)
{
    if (!name)
        return -1;
    return store().unset(name) ? 0 : -1;
}

extern "C" int bcm_nvram_commit(void) { return store().commit() ? 0 : -1; }

extern "C" int envram_set_value(const char *name, const char *value)
{
    if (!name || !value)
        return -1;
    return journal(std::string("envram set ") + name + "=" + value) ? 0 : -1;
}

extern "C" int envram_submit(int flag)
{
    return journal("envram submit " + std::to_string(flag)) ? 0 : -1;
}

extern "C" int RestoreMTD(int flag)
{
    return journal("RestoreMTD " + std::to_string(flag)) ? 0 : -1;
}

extern "C" int wanid_to_sw_port(int wan)
{
    return wan >= 1 && wan <= 5 ? wan - 1 : -1;
}
