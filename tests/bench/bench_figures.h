// Figures the benchmarks of apremoted's store share: a count read from a
// database file beside the running daemon, a file's size, and the medians
// and ratios they print.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

// The first column of the first row `sql` gives on `db`, opened read-only
// (waiting for the daemon's own transactions); -1 when it cannot be read.
inline long long count_rows(const std::string &db, const std::string &sql)
{
    sqlite3 *h = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(h, 60000);
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

inline long long file_bytes(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

inline double ratio(double x, double ref)
{
    return ref > 0 ? x / ref : 0.0;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double slowest(const std::vector<double> &v)
{
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

} // namespace bench
