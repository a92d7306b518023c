/*
 * Builds a temporary directory tree, maps appliance paths into it and removes it at the end. The
 * file helpers all go through path(), and journal() reads through read(). A constructor that fails
 * after making the directory removes it before throwing, since no destructor runs for an object
 * that was never finished.
 */
#include "scratch_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace actest {

bool keep_root()
{
    const char *k = std::getenv("AC_KEEP_ROOT");
    // A variable that is set but empty counts as not set.
    return k != nullptr && *k != '\0';
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ScratchRoot::ScratchRoot()
{
    // Short on purpose: Unix socket paths under the root must fit 107 bytes.
    char tmpl[] = "/tmp/acr.XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so the template must be a writable array.
    if (::mkdtemp(tmpl) == nullptr)
        throw std::runtime_error(std::string("ScratchRoot: mkdtemp: ") + std::strerror(errno));
    dir_ = tmpl;
    static const char *const kDirs[] = {
        "etc",        "etc_ro",         "var",
        "var/log",    "var/flash",      "tmp",
        "mnt/l_brcmnand", "mnt/s_brcmnand", "webroot",
        "webroot/images/push_images", "webroot/templates", "bin",
        "lib/modules", "dev",
    };
    std::error_code ec;
    for (const char *d : kDirs) {
        fs::create_directories(dir_ + "/" + d, ec);
        if (ec) {
            fs::remove_all(dir_, ec);
            throw std::runtime_error("ScratchRoot: cannot create " + std::string(d));
        }
    }
    // The portal page templates the project ships, as the web root has them.
    fs::copy(AC_TEST_TEMPLATES, dir_ + "/webroot/templates",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing,
             ec);
    if (ec) {
        fs::remove_all(dir_, ec);
        throw std::runtime_error("ScratchRoot: cannot install the page templates");
    }
}

ScratchRoot::~ScratchRoot()
{
    if (dir_.empty())
        return;
    if (keep_root()) {
        std::fprintf(stderr, "[ scratch root kept: %s ]\n", dir_.c_str());
        return;
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);   // does not follow symbolic links out of the root
}

// "/var/x" and "var/x" both give the root followed by "/var/x".
std::string ScratchRoot::path(const std::string &appliance_path) const
{
    if (!appliance_path.empty() && appliance_path.front() == '/')
        return dir_ + appliance_path;
    return dir_ + "/" + appliance_path;
}

bool ScratchRoot::exists(const std::string &appliance_path) const
{
    struct stat st;
    // lstat() looks at the link itself, so a symbolic link with a missing target still exists
    // here.
    return ::lstat(path(appliance_path).c_str(), &st) == 0;
}

std::string ScratchRoot::read(const std::string &appliance_path) const
{
    return read_file(path(appliance_path));
}

void ScratchRoot::write(const std::string &appliance_path, const std::string &content) const
{
    const fs::path p = path(appliance_path);
    // Not checked: if the directory is missing, opening the file fails and the test after close()
    // throws.
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    // Closed before the test, because buffered bytes may reach the file only now and a failure
    // shows in the stream state.
    out.close();
    if (!out)
        throw std::runtime_error("ScratchRoot: cannot write " + p.string());
}

std::vector<std::string> ScratchRoot::journal() const
{
    std::vector<std::string> lines;
    std::istringstream in(read("/var/log/system_cmd.log"));
    // A missing journal gives no lines; a last line without a newline still counts.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace actest
