// The scratch root: a short directory that stands in for the appliance's
// root, for every test, fuzz replay and benchmark that touches appliance
// paths. No test framework needed, so fuzz targets can use it as well.
#pragma once

#include <string>
#include <vector>

namespace actest {

// A short scratch directory that stands in for the appliance's root, with
// the directories the daemons expect (etc, var, var/log, tmp, mnt/l_brcmnand,
// mnt/s_brcmnand, webroot, ...) and the portal page templates of the
// repository's webroot/templates/ in webroot/templates/. Removed with everything in it on destruction
// unless AC_KEEP_ROOT is set in the environment.
class ScratchRoot {
public:
    ScratchRoot();
    ~ScratchRoot();
    ScratchRoot(const ScratchRoot &) = delete;
    ScratchRoot &operator=(const ScratchRoot &) = delete;

    const std::string &dir() const { return dir_; }
    // Root + appliance path, e.g. path("/var/ac_socket").
    std::string path(const std::string &appliance_path) const;
    bool exists(const std::string &appliance_path) const;
    std::string read(const std::string &appliance_path) const;   // "" when missing
    void write(const std::string &appliance_path, const std::string &content) const;
    // Lines of the command journal /var/log/system_cmd.log.
    std::vector<std::string> journal() const;

private:
    std::string dir_;
};

// Whether AC_KEEP_ROOT asks to keep scratch roots and outputs.
bool keep_root();
// A whole file ("" when missing).
std::string read_file(const std::string &path);

} // namespace actest
