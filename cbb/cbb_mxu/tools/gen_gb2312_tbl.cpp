// Build-time generator of libmxu's GB2312 mapping table: reads the GB2312
// charmap that Debian's locales package ships (gzip) and writes the pairs of
// the cells the SSID conversion covers, sorted by code point, as C
// initialisers. Refuses (exit 1) a charmap that does not yield exactly the
// expected table.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t kExpected = 6975;

bool in_range(unsigned t, unsigned lo, unsigned hi)
{
    return t >= lo && t <= hi;
}

// The cells the conversion covers: the hanzi and a few symbol rows.
bool covered(unsigned lead, unsigned t)
{
    if (lead >= 0xB0 && lead <= 0xF7)
        return true;
    switch (lead) {
    case 0xA3:
        return in_range(t, 0xA1, 0xFE);
    case 0xA1:
        return in_range(t, 0xA1, 0xA6) || t == 0xA8 || in_range(t, 0xAA, 0xBF) ||
               in_range(t, 0xC2, 0xE0) || in_range(t, 0xE4, 0xE5) || t == 0xE7 ||
               in_range(t, 0xE9, 0xEA) || in_range(t, 0xFA, 0xFE);
    case 0xA2:
        return in_range(t, 0xD9, 0xE2) || in_range(t, 0xF1, 0xFC);
    case 0xA6:
        return in_range(t, 0xA1, 0xA9);
    case 0xA8:
        return in_range(t, 0xA1, 0xA2) || in_range(t, 0xA4, 0xAA) || in_range(t, 0xAC, 0xAE) ||
               t == 0xB0 || t == 0xB2 || t == 0xB4 || in_range(t, 0xB9, 0xBA);
    default:
        return false;
    }
}

// Two cells map differently from the charmap: the middle dot and the dash
// that Chinese texts written on the web interface use.
const std::map<unsigned, unsigned> kOverrides = {{0xA1A4, 0x00B7}, {0xA1AA, 0x2014}};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s GB2312.gz OUT.inc\n", argv[0]);
        return 1;
    }
    gzFile in = gzopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "gen_gb2312_tbl: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<std::pair<unsigned, unsigned>> pairs;   // code point, GB2312 code
    char line[512];
    bool in_map = false;
    while (gzgets(in, line, sizeof line)) {
        if (std::strncmp(line, "CHARMAP", 7) == 0) {
            in_map = true;
            continue;
        }
        if (std::strncmp(line, "END CHARMAP", 11) == 0)
            break;
        unsigned u = 0, lead = 0, trail = 0;
        if (!in_map || std::sscanf(line, "<U%x> /x%2x/x%2x", &u, &lead, &trail) != 3)
            continue;
        if (!covered(lead, trail))
            continue;
        const unsigned code = lead << 8 | trail;
        auto o = kOverrides.find(code);
        pairs.emplace_back(o != kOverrides.end() ? o->second : u, code);
    }
    gzclose(in);

    std::sort(pairs.begin(), pairs.end());
    std::set<unsigned> codes;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].first > 0xFFFF || (i > 0 && pairs[i].first == pairs[i - 1].first) ||
            !codes.insert(pairs[i].second).second) {
            std::fprintf(stderr, "gen_gb2312_tbl: U+%04X / %04X twice or out of range\n",
                         pairs[i].first, pairs[i].second);
            return 1;
        }
    }
    if (pairs.size() != kExpected) {
        std::fprintf(stderr, "gen_gb2312_tbl: %zu pairs, expected %zu\n", pairs.size(), kExpected);
        return 1;
    }

    std::string tmp = std::string(argv[2]) + ".tmp";
    FILE *out = std::fopen(tmp.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "gen_gb2312_tbl: cannot write %s\n", tmp.c_str());
        return 1;
    }
    std::fprintf(out, "/* Generated from %s by gen_gb2312_tbl; do not edit. */\n", argv[1]);
    for (const auto &p : pairs)
        std::fprintf(out, "{0x%04X, 0x%04X},\n", p.first, p.second);
    if (std::fclose(out) != 0 || std::rename(tmp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "gen_gb2312_tbl: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
