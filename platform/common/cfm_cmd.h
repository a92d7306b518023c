// The file part of the platform's configuration command "cfm", which the
// host build carries out under the root beside journalling the line.
#pragma once

#include <string_view>

namespace ac::platform {

// When line is one of the configuration command's file operations, does its
// file part under the root:
//   "cfm show PATH"     the public settings (the committed store file
//                       "/etc/cfm.conf") written into PATH;
//   "cfm urlshow PATH"  the URL settings ("/etc/cfm_url.conf", none when
//                       missing) written into PATH;
//   "cfm Upload"        the restored "/webroot/default.cfg" and
//                       "/webroot/default_url.cfg" taken over as those two
//                       files.
// PATH must be a plain absolute path (letters, digits, "/", ".", "_", "-",
// no ".."). Any other line is left alone. A PATH that exists keeps its mode
// (callers create files holding secrets with mode 0600 first); a new one is
// made with mode 0600.
void host_cfm_command(std::string_view line);

} // namespace ac::platform
