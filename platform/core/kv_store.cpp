/*
 * Keeps a key=value file in memory, loading it on first use, and records each change twice: in
 * values_, which get reads, and in pending_, which commit lays over a fresh read of the file.
 * Changes reach the disk at commit and not before. One mutex guards both maps, and the public
 * calls take it before load_locked, which does no locking itself.
 */
#include "kv_store.h"

#include "ac_env.h"
#include "plat_io.h"

namespace ac::platform {

bool KvStore::valid_key(std::string_view key)
{
    return !key.empty() && key.find_first_of("=\n\r") == std::string_view::npos;
}

bool KvStore::valid_value(std::string_view value)
{
    return value.find_first_of("\n\r") == std::string_view::npos;
}

// For a duplicate key the last line wins. The split is at the first "=", so "a=b=c" gives key "a"
// and value "b=c"; lines such as "=x" or "x" are dropped and will be missing after the next
// commit.
KvStore::Map KvStore::parse(std::string_view text)
{
    Map m;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        size_t eq = line.find('=');
        if (eq == 0 || eq == std::string_view::npos)
            continue;
        m.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return m;
}

std::string KvStore::serialise(const Map &m)
{
    std::string out;
    for (const auto &[k, v] : m) {
        out += k;
        out += '=';
        out += v;
        out += '\n';
    }
    return out;
}

void KvStore::load_locked()
{
    if (loaded_)
        return;
    // Set before the read, so a missing file counts as an empty store and is not tried again by
    // later calls.
    loaded_ = true;
    if (auto text = read_file(ac_path(path_)))
        values_ = parse(*text);
}

std::optional<std::string> KvStore::get(std::string_view key)
{
    std::lock_guard<std::mutex> hold(mutex_);
    load_locked();
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

bool KvStore::set(std::string_view key, std::string_view value)
{
    if (!valid_key(key) || !valid_value(value))
        return false;
    std::lock_guard<std::mutex> hold(mutex_);
    load_locked();
    values_.insert_or_assign(std::string(key), std::string(value));
    pending_.insert_or_assign(std::string(key), std::string(value));
    return true;
}

bool KvStore::unset(std::string_view key)
{
    if (!valid_key(key))
        return false;
    std::lock_guard<std::mutex> hold(mutex_);
    load_locked();
    if (auto it = values_.find(key); it != values_.end())
        values_.erase(it);
    // Recorded even when values_ lacks the key, because another process may have added it to the
    // file since the load.
    pending_.insert_or_assign(std::string(key), std::nullopt);
    return true;
}

bool KvStore::commit()
{
    std::lock_guard<std::mutex> hold(mutex_);
    load_locked();
    const std::string fs_path = ac_path(path_);
    Map merged;
    if (auto text = read_file(fs_path)) {
        merged = parse(*text);
        for (const auto &[k, v] : pending_) {
            if (v)
                merged.insert_or_assign(k, *v);
            else if (auto it = merged.find(k); it != merged.end())
                merged.erase(it);
        }
    } else {
        // With no readable file to merge into, everything held in memory is written, not just the
        // pending changes.
        merged = values_;
    }
    // On failure pending_ stays as it was, so a later commit can try the same changes again.
    if (!atomic_write(fs_path, serialise(merged)))
        return false;
    values_ = std::move(merged);
    pending_.clear();
    return true;
}

} // namespace ac::platform
