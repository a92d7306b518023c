// Host build of the configuration store: a KvStore over "/etc/cfm.conf".
#include "cfm.h"

#include "ac_env.h"
#include "kv_store.h"
#include "plat_io.h"

using namespace ac::platform;

namespace {

KvStore &store()
{
    // Built at the first call and shared by the four functions on the store below.
    static KvStore s("/etc/cfm.conf");
    return s;
}

} // namespace

extern "C" int GetValue(const char *key, char *value, size_t size)
{
    if (!value || size == 0)
        return 0;
    // Emptied before the lookup, so a missing key leaves an empty string and not the caller's old
    // bytes.
    value[0] = '\0';
    if (!key)
        return 0;
    auto v = store().get(key);
    if (!v)
        return 0;
    copy_out(*v, value, size);
    return 1;
}

// Returns 0 on success and -1 on failure, unlike GetValue, where 1 means found and 0 means not.
extern "C" int SetValue(const char *key, const char *value)
{
    if (!key || !value)
        return -1;
    return store().set(key, value) ? 0 : -1;
}

extern "C" int UnSetValue(const char *key)
{
    if (!key)
        return -1;
    return store().unset(key) ? 0 : -1;
}

extern "C" int CommitCfm(void) { return store().commit() ? 0 : -1; }

// Reads the named file anew at each call and does not go through the store.
extern "C" int GetIniFileValue(const char *path, const char *key, char *value, size_t size)
{
    if (!value || size == 0)
        return 0;
    value[0] = '\0';
    if (!path || !key)
        return 0;
    auto text = read_file(ac_path(path));
    if (!text)
        return 0;
    auto v = lookup_key(*text, key, true);
    if (!v)
        return 0;
    copy_out(*v, value, size);
    return 1;
}
