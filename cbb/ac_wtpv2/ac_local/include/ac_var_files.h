/*
 * The names this system gives its own files and directories directly in
 * "/var", in one list. "/var" is the appliance's memory file system and the
 * daemons' meeting place: a name that comes from a setting and becomes a
 * file there (an alarm policy's alarm file, "/var/<policy>") must be none of
 * these, or an append to it would corrupt the control socket's path, a
 * settings file, an image or the log database.
 *
 * Whoever gives the system a new fixed name in "/var" adds it here.
 */
#ifndef AC_VAR_FILES_H
#define AC_VAR_FILES_H

#include <string_view>

namespace ac_var {

/* Files, each exactly this name. */
inline constexpr std::string_view kFiles[] = {
    "ac_socket",                                   /* control socket */
    "sys_lang",                                    /* interface language */
    "tag.cfg", "user.cfg",                         /* debug dumps */
    "logs.txt",                                    /* the platform's log list */
    "Hrv_datalogs.db",                             /* log database */
    "config_ac.cfg", "config_master_ac.cfg", "config_cloud_ac.cfg",
    "msmtp.cfg", "msmtp.mail", "msmtpfortest.cfg", "msmtpfortest.mail",
    "apimage", "cur_apimage_type", "cur_apimage_product_id", /* AP image upload */
    "image", "cur_acimage_type",                   /* controller image */
    "tmp_cfg.cfg",                                 /* a slave's fetched backup */
};

/* Directories the system and its platform keep in "/var". */
inline constexpr std::string_view kDirs[] = {"log", "run", "lock", "tmp", "lib", "board", "flash"};

/* Families: "<model>_image" (stored AP images) and "port<n>" (port link
 * files). */
inline constexpr std::string_view kImageSuffix = "_image";
inline constexpr std::string_view kPortPrefix = "port";

/*
 * Whether `name`, one file-name component, is one of the system's names in
 * "/var": a listed directory; a listed file, or one followed by "." or "-"
 * and more (a download's ".part", the log database's "-journal"); any name
 * ending in "_image", or "port" followed by digits only.
 */
inline bool reserved(std::string_view name)
{
    auto own = [&](std::string_view base) {
        return name == base || (name.size() > base.size() && name.substr(0, base.size()) == base &&
                                (name[base.size()] == '.' || name[base.size()] == '-'));
    };
    for (std::string_view f : kFiles)
        if (own(f))
            return true;
    for (std::string_view d : kDirs)
        if (name == d)
            return true;
    if (name.size() >= kImageSuffix.size() && name.substr(name.size() - kImageSuffix.size()) == kImageSuffix)
        return true;
    if (name.size() > kPortPrefix.size() && name.substr(0, kPortPrefix.size()) == kPortPrefix &&
        name.find_first_not_of("0123456789", kPortPrefix.size()) == std::string_view::npos)
        return true;
    return false;
}

} // namespace ac_var

#endif /* AC_VAR_FILES_H */
