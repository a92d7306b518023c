// Helpers of the configuration database tests: a scratch root set before the
// library reads AC_ROOT, and a separate raw SQLite connection to look at the
// files (never the code under test's connections).
#pragma once

#include <string>
#include <vector>

#include "ac_test_support.h"

namespace sqltest {

actest::ScratchRoot &root();

// Appliance paths of the two files.
extern const char *const kApFile;
extern const char *const kPolicyFile;

// Closes the library's connections and removes both files (and journals).
void remove_files();
// remove_files, then opens both files and creates every table: true when
// that went well.
bool fresh_files();

// One row of PRAGMA table_info.
struct Column {
    std::string name;
    std::string type;
    bool pk = false;
    bool has_default = false;
    std::string dflt;
};

// Runs statements on a file through a connection of the test's own.
void raw_exec(const char *file, const std::string &sql);
// First column of every row of a select, NULL as "<null>".
std::vector<std::string> raw_column(const char *file, const std::string &sql);
std::vector<Column> table_info(const char *file, const std::string &table);
// Names of the tables / indexes of a file, sorted.
std::vector<std::string> object_names(const char *file, const char *type);

// A column list written as the documentation writes it:
// "`apmac` char(32), `id` INTEGER PRIMARY KEY, ..."; a trailing "primary key"
// (any case) sets pk.
std::vector<Column> parse_columns(const std::string &list);

// The same list as a creation statement's column definitions: backquotes
// dropped, joined by commas ("apmac char(32),id INTEGER PRIMARY KEY,...").
std::string declarations(const std::string &list);

// The table's columns as "name type" texts (with " pk" for keys; the type in
// lower case, as SQLite reports the standard names in upper case), for
// readable comparisons.
std::vector<std::string> describe(const std::vector<Column> &cols);

} // namespace sqltest
