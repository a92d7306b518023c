// File helpers shared by the host platform libraries: the command journal,
// atomic file replacement, key=value lookups. Linked statically into each
// library and hidden there; nothing here is platform API.
#pragma once

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

namespace ac::platform {

// The appliance path of the command journal.
inline constexpr const char *kJournal = "/var/log/system_cmd.log";

// printf into a string of any length.
std::string vformat(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// Makes a text one line: line ends inside become blanks and trailing line
// ends are dropped, so each journal or log record stays one line.
std::string one_line(std::string_view text);

// Appends text + "\n" to the file at fs_path (already rooted) in a single
// write, creating the file and its directories. Returns false on failure.
bool append_line(const std::string &fs_path, std::string_view text);

// Appends one line to the command journal (the appliance path goes through
// the root here). Serialised within the process; O_APPEND keeps lines whole
// across processes. Returns false when the journal cannot be written.
bool journal(std::string_view line);

// Whole content of a file (rooted path); nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string &fs_path);

// Replaces fs_path with data atomically: temporary file in the same
// directory, fsync, rename, fsync of the directory. A crash at any point
// leaves either the old or the new file whole. Creates missing directories.
bool atomic_write(const std::string &fs_path, std::string_view data);

// mkdir -p of the directory part of fs_path.
void make_parent_dirs(const std::string &fs_path);

// White space (isspace) removed around a text.
std::string_view trim(std::string_view s);

// Value of key in a text of "key=value" lines. The key of a line is compared
// with white space around it removed; the first match wins.
//  ini: blank lines, "#"/";" comments and "[section]" lines are skipped and
//       the value is trimmed as well.
//  otherwise: the value is everything after the first "=" up to the line end.
std::optional<std::string> lookup_key(std::string_view text, std::string_view key, bool ini);

// Copies value into out (size bytes), truncated and always terminated.
void copy_out(std::string_view value, char *out, size_t size);

// A stable C string equal to s, valid for the life of the process. For APIs
// that hand out char pointers while other threads may change the source.
const char *intern(std::string_view s);

} // namespace ac::platform
