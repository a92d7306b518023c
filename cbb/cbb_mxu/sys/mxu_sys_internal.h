// Shared by libmxu's platform-service sources: result codes and the few
// helpers more than one source uses.
#pragma once

#include <cstddef>
#include <string>

// The system's result codes (ac_ret).
enum : int {
    AC_RET_OK = 0,
    AC_RET_APP_RUNNING = 1,
    AC_RET_APP_DEAD = 2,
    AC_RET_ERROR = 255,
    AC_RET_NULL_POINTER = 1001,
    AC_RET_INVALID_PARAM = 1002,
};

namespace mxu {

// Creates or truncates a file at an appliance path with mode 0600 (an
// existing file's mode is narrowed too): the files this calls for hold keys
// and passwords. Returns the descriptor, or -1.
int open_secret(const char *appliance_path, bool append = false);

// Writes all of data; false on failure.
bool write_all(int fd, const char *data, size_t n);

// Removes a file at an appliance path (a missing file is fine).
void remove_file(const char *appliance_path);

// Whole file at an appliance path; false when it cannot be read.
bool read_whole(const char *appliance_path, std::string &out);

} // namespace mxu
