// Shared by the two DHCP servers: the checked configuration writer and the
// lease-file reader.
#pragma once

#include <cstddef>
#include <string_view>

#include "mxu_dhcp.h"

namespace mxu {

// The texts of a server's configuration, as fixed fields of the record.
struct ServerConf {
    const char *ifname;
    size_t ifname_size;
    int32_t lease;
    const char *mask, *start, *end, *gateway, *dns1, *dns2;   // 16-byte fields
    const MXU_DHCPS_BIND *bind;   // null: no bindings
    size_t nbind;
};

// Whether every text of the configuration is valid (a record with any other
// text, a line break in particular, is refused whole).
bool server_conf_valid(const ServerConf &c);

// Writes the configuration file (appliance path); 0, or 255 when the file
// cannot be created (message "open and create PATH error!"). The caller has
// checked the record.
int write_server_conf(const char *path, const ServerConf &c);

// Reads the leases of a lease file's text into at most max records (already
// cleared): each lease is read as " %10s %17s %15s %*s %*s %s " reads it
// (expiry, MAC, address, two skipped fields, host name with a bound of 127,
// 63 characters kept); reading stops when nothing more matches. Returns the
// number of records filled.
int parse_leases(std::string_view text, MXU_DHCP_CLIENT *recs, int max);

// The lease list of a server: clears max records, fills them from the lease
// file unless flag is non-zero. 0, or 255 when the file cannot be opened.
int clients_list(const char *leases_path, MXU_DHCP_CLIENT *recs, int flag, int max);

} // namespace mxu
