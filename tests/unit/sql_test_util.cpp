/*
 * Gives the database tests a private directory tree and a way to look into the database files
 * without going through the library under test. A global test environment creates the tree and
 * points AC_ROOT at it before the first test runs. The raw helpers all pass through raw_rows,
 * which opens its own short-lived connection for each call and throws on failure. parse_columns
 * and table_info turn documented text and live tables into the same Column type, so that describe
 * can make the two comparable.
 */
#include "sql_test_util.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ac_sql.h"

namespace sqltest {

const char *const kApFile = "/mnt/l_brcmnand/Hrv_database.db";
const char *const kPolicyFile = "/mnt/s_brcmnand/Hrv_database.db";

namespace {

// Owned by RootEnv and set only between its SetUp and TearDown.
actest::ScratchRoot *g_root = nullptr;

// The root must be in AC_ROOT before anything in the library asks for it.
class RootEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = new actest::ScratchRoot;
        ::setenv("AC_ROOT", g_root->dir().c_str(), 1);
    }
    void TearDown() override
    {
        // The library lets go of its files before the tree that holds them is deleted.
        sqlite_exit();
        delete g_root;
        g_root = nullptr;
    }
};

// The initializer registers the environment before main runs, and GoogleTest takes ownership of
// the object. The variable exists only to make that call happen.
[[maybe_unused]] ::testing::Environment *const g_env =
    ::testing::AddGlobalTestEnvironment(new RootEnv);

struct Raw {
    sqlite3 *h = nullptr;
    explicit Raw(const char *file)
    {
        std::string p = root().path(file);
        // The create flag lets a test write an old database before the library has made one.
        if (sqlite3_open_v2(p.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("cannot open " + p);
    }
    ~Raw() { sqlite3_close(h); }
};

// Called by sqlite3_exec once per row. NULL becomes "<null>" to keep it apart from an empty
// string, and a non-zero return would abort the query.
int collect(void *arg, int ncol, char **values, char **)
{
    auto *out = static_cast<std::vector<std::vector<std::string>> *>(arg);
    std::vector<std::string> row;
    for (int i = 0; i < ncol; i++)
        row.push_back(values[i] ? values[i] : "<null>");
    out->push_back(row);
    return 0;
}

std::vector<std::vector<std::string>> raw_rows(const char *file, const std::string &sql)
{
    Raw r(file);
    std::vector<std::vector<std::string>> rows;
    char *err = nullptr;
    if (sqlite3_exec(r.h, sql.c_str(), collect, &rows, &err) != SQLITE_OK) {
        // The message belongs to SQLite, so it is copied before being freed.
        std::string e = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(sql + ": " + e);
    }
    return rows;
}

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\n");
    size_t e = s.find_last_not_of(" \t\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

} // namespace

actest::ScratchRoot &root()
{
    if (!g_root)
        throw std::logic_error("scratch root not set up");
    return *g_root;
}

void remove_files()
{
    // Closing comes first, or the library would keep working on the unlinked files.
    sqlite_exit();
    for (const char *f : {kApFile, kPolicyFile}) {
        // The journal goes too, since SQLite could roll a leftover one back into a new file of the
        // same name. A missing file is no error.
        std::string p = root().path(f);
        ::unlink(p.c_str());
        ::unlink((p + "-journal").c_str());
    }
}

bool fresh_files()
{
    remove_files();
    return sqlite_init() == AC_RET_OK && sqlite_create_table() == AC_RET_OK;
}

void raw_exec(const char *file, const std::string &sql) { raw_rows(file, sql); }

std::vector<std::string> raw_column(const char *file, const std::string &sql)
{
    std::vector<std::string> out;
    for (const auto &row : raw_rows(file, sql))
        out.push_back(row.empty() ? "" : row[0]);
    return out;
}

std::vector<Column> table_info(const char *file, const std::string &table)
{
    // cid, name, type, notnull, dflt_value, pk
    std::vector<Column> cols;
    for (const auto &row : raw_rows(file, "pragma table_info(" + table + ")")) {
        Column c;
        c.name = row.at(1);
        c.type = row.at(2);
        c.has_default = row.at(4) != "<null>";
        c.dflt = c.has_default ? row.at(4) : "";
        c.pk = row.at(5) != "0";
        cols.push_back(c);
    }
    return cols;
}

std::vector<std::string> object_names(const char *file, const char *type)
{
    // The filter hides SQLite's own objects, such as automatic key indexes.
    auto names = raw_column(file, std::string("select name from sqlite_master where type='") +
                                      type + "' and name not like 'sqlite_%'");
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<Column> parse_columns(const std::string &list)
{
    std::vector<Column> cols;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(", ", start);
        std::string item = trim(list.substr(start, comma == std::string::npos ? std::string::npos
                                                                                : comma - start));
        // After the last entry this passes the end and stops the loop; an empty list takes one
        // round and yields nothing.
        start = comma == std::string::npos ? list.size() + 1 : comma + 2;
        if (item.empty())
            continue;
        Column c;
        size_t open = item.find('`');
        size_t close = item.find('`', open + 1);
        c.name = item.substr(open + 1, close - open - 1);
        c.type = trim(item.substr(close + 1));
        const std::string key = " primary key";
        // Matched without regard to case: "INTEGER PRIMARY KEY" has 19 characters, loses 12 and
        // leaves "INTEGER".
        if (c.type.size() > key.size() &&
            strcasecmp(c.type.c_str() + c.type.size() - key.size(), key.c_str()) == 0) {
            c.pk = true;
            c.type.resize(c.type.size() - key.size());
        }
        cols.push_back(c);
    }
    return cols;
}

std::string declarations(const std::string &list)
{
    std::string out;
    for (size_t i = 0; i < list.size(); i++) {
        // Turns "`a` int, `b` int" into "a int,b int", the spacing of the stored statements.
        if (list[i] == '`' || (list[i] == ' ' && i > 0 && list[i - 1] == ','))
            continue;
        out += list[i];
    }
    return out;
}

std::vector<std::string> describe(const std::vector<Column> &cols)
{
    std::vector<std::string> out;
    for (const Column &c : cols) {
        std::string type = c.type;
        std::transform(type.begin(), type.end(), type.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        out.push_back(c.name + " " + type + (c.pk ? " pk" : ""));
    }
    return out;
}

} // namespace sqltest
