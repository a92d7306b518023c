// The key=value store behind the configuration store (libCfm) and nvram
// (libnvram): one "key=value" line per key in a file under the root.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ac::platform {

class KvStore {
public:
    // path: the appliance path of the file ("/etc/cfm.conf"); the root is
    // put in front at each file access. Nothing is read before first use.
    explicit KvStore(std::string path) : path_(std::move(path)) {}

    KvStore(const KvStore &) = delete;
    KvStore &operator=(const KvStore &) = delete;

    std::optional<std::string> get(std::string_view key);
    // Refused (false) for an empty key, a key with "=" or a line end, and a
    // value with a line end: either would change the file's lines on reload.
    bool set(std::string_view key, std::string_view value);
    bool unset(std::string_view key);
    // Writes the file atomically. This process's changes since the last
    // commit are laid over the file as it is now, so that processes sharing
    // the file do not undo each other's keys.
    bool commit();

    static bool valid_key(std::string_view key);
    static bool valid_value(std::string_view value);

private:
    using Map = std::map<std::string, std::string, std::less<>>;
    static Map parse(std::string_view text);
    static std::string serialise(const Map &m);
    void load_locked();

    std::mutex mutex_;
    const std::string path_;
    bool loaded_ = false;
    Map values_;
    // Changes not yet committed: a value, or nullopt for a removed key.
    std::map<std::string, std::optional<std::string>, std::less<>> pending_;
};

} // namespace ac::platform
