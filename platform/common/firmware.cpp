// Host build of the firmware image checks and the flash write: an image is
// any non-empty file, and "flash" is "/var/flash/" under the root.
#include "libcommon.h"

#include <string>

#include <sys/stat.h>

#include "ac_env.h"
#include "plat_io.h"

using namespace ac::platform;

namespace {

constexpr int kImageType = 1;

int check_image(const char *path, int *type)
{
    if (!path)
        return -1;
    struct stat st;
    if (::stat(ac_path(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    if (st.st_size == 0)
        return -2;
    if (type)
        *type = kImageType;
    return 0;
}

} // namespace

extern "C" int check_fw(const char *path, int *type) { return check_image(path, type); }

extern "C" int check_ap_fw(const char *path, int *type, int /*flag_old_crc*/)
{
    return check_image(path, type);
}

extern "C" int upgradefw(const char *path, int type)
{
    if (!path)
        return -1;
    std::string name(path);
    name.erase(0, name.rfind('/') + 1);
    if (name.empty())
        return -1;
    auto image = read_file(ac_path(path));
    if (!image || image->empty())
        return -1;
    const std::string flash = "/var/flash/" + name;
    if (!atomic_write(ac_path(flash), *image))
        return -1;
    journal("upgradefw " + std::string(path) + " " + std::to_string(type) + " > " + flash);
    return 1;
}
