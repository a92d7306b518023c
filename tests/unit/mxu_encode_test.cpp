// SSID text conversion between UTF-8 and GB2312, and the guess of the
// encoding: the generated table, the conversion cases, cells of the standard
// written out by hand, and the guesses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mxu_wifi_encode.h"

namespace {

std::string conv(const char *target, const std::string &in)
{
    std::vector<char> out(in.size() * 2 + 64, '\x7f');
    set_cn_ssid_encode(target, in.c_str(), out.data());
    return std::string(out.data());
}

const UNICODE_GB2 *find_code(unsigned gb)
{
    for (const auto &p : unicode_gb2_tbl)
        if (p.gb2312 == gb)
            return &p;
    return nullptr;
}

TEST(MxuGb2312Table, CountOrderAndTheTwoOverrides)
{
    ASSERT_EQ(sizeof unicode_gb2_tbl / sizeof unicode_gb2_tbl[0], 6975u);
    for (size_t i = 1; i < MXU_GB2_TBL_NUM; ++i)
        ASSERT_LT(unicode_gb2_tbl[i - 1].unicode, unicode_gb2_tbl[i].unicode) << "at " << i;

    // Cells by row, as the table covers them.
    size_t hanzi = 0, a1 = 0, a2 = 0, a3 = 0, a6 = 0, a8 = 0;
    for (const auto &p : unicode_gb2_tbl) {
        const unsigned lead = p.gb2312 >> 8;
        if (lead >= 0xB0 && lead <= 0xF7)
            ++hanzi;
        else if (lead == 0xA1)
            ++a1;
        else if (lead == 0xA2)
            ++a2;
        else if (lead == 0xA3)
            ++a3;
        else if (lead == 0xA6)
            ++a6;
        else if (lead == 0xA8)
            ++a8;
        else
            ADD_FAILURE() << std::hex << "cell outside the rows: " << p.gb2312;
    }
    EXPECT_EQ(hanzi, 6763u);
    EXPECT_EQ(a1, 70u);
    EXPECT_EQ(a2, 22u);
    EXPECT_EQ(a3, 94u);
    EXPECT_EQ(a6, 9u);
    EXPECT_EQ(a8, 17u);

    ASSERT_NE(find_code(0xA1A4), nullptr);
    EXPECT_EQ(find_code(0xA1A4)->unicode, 0x00B7);   // not the charmap's U+30FB
    ASSERT_NE(find_code(0xA1AA), nullptr);
    EXPECT_EQ(find_code(0xA1AA)->unicode, 0x2014);   // not the charmap's U+2015
    EXPECT_EQ(find_code(0xA1C1), nullptr);           // handled in code
    ASSERT_NE(find_code(0xD6D0), nullptr);
    EXPECT_EQ(find_code(0xD6D0)->unicode, 0x4E2D);
    ASSERT_NE(find_code(0xB0A1), nullptr);
    EXPECT_EQ(find_code(0xB0A1)->unicode, 0x554A);   // first hanzi
}

TEST(MxuSsidEncode, ConversionCases)
{
    struct Case {
        const char *target;
        std::string in, want;
    } cases[] = {
        {"gb2312", "abc", "abc"},
        {"utf-8", "abc", "abc"},
        {"gb2312", "\xE4\xB8\xAD", "\xD6\xD0"},                 // U+4E2D
        {"utf-8", "\xD6\xD0", "\xE4\xB8\xAD"},
        {"gb2312", "\xC3\x97", "\xA1\xC1"},                     // U+00D7
        {"utf-8", "\xA1\xC1", "\xC3\x97"},
        {"gb2312", "\xC2\xB7", "\xA1\xA4"},                     // U+00B7
        {"utf-8", "\xA1\xA4", "\xC2\xB7"},
        {"gb2312", "\xC3\xA9", "\xC3\xA9"},                     // other pairs copied
        {"utf-8", "\xA8\xA6", "\xE0\x83\xA9"},                  // three-byte form below U+0800
        {"gb2312", "\xE0\x83\xA9", "\xA8\xA6"},                 // and back
        {"utf-8", "\xA1\xAA", "\xE2\x80\x94"},                  // U+2014
        {"gb2312", "a\xE4\xB8\xAD" "b", "a\xD6\xD0" "b"},
        {"gb2312", "ab\xF0\x9F\x98\x80" "cd", "ab"},            // 4-byte sequence ends the text
        {"gb2312", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
        {"utf-8", "x\x80y", "x\x80y"},                          // a lone high byte is copied
        // Errors give the first 32 bytes unchanged.
        {"gb2312", "\xE4\xB6\xB5", "\xE4\xB6\xB5"},             // U+4DB5: no GB2312 form
        {"gb2312", "\x80" "abc", "\x80" "abc"},                 // continuation byte first
        {"gb2312", "ab\xE4\xB8", "ab\xE4\xB8"},                 // cut short
        {"utf-8", "\xA2\xA1", "\xA2\xA1"},                      // a cell outside the table
        {"gb2312", std::string(40, 'x') + "\xE4\xB6\xB5", std::string(32, 'x')},
        // Any other target: the first 32 bytes.
        {"GB2312", "abc", "abc"},
        {"utf8", std::string(40, 'y'), std::string(32, 'y')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(conv(c.target, c.in), c.want) << c.target << " of " << ::testing::PrintToString(c.in);
}

TEST(MxuSsidEncode, ErrorLineIsPrinted)
{
    ::testing::internal::CaptureStdout();
    conv("gb2312", "\xE4\xB6\xB5");
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("cn ssid encode error occur!"), std::string::npos);
}

TEST(MxuSsidEncode, EveryCellRoundTrips)
{
    for (const auto &p : unicode_gb2_tbl) {
        const std::string gb{static_cast<char>(p.gb2312 >> 8), static_cast<char>(p.gb2312 & 0xFF)};
        const std::string utf = conv("utf-8", gb);
        ASSERT_EQ(utf.size(), p.gb2312 == 0xA1A4 ? 2u : 3u) << std::hex << p.gb2312;
        ASSERT_EQ(conv("gb2312", utf), gb) << std::hex << p.gb2312;
    }
}

// Cells of the GB2312 standard with their UTF-8 bytes, written out by hand:
// the round trip above only shows that the two directions agree with each
// other, these show that the table holds the standard's characters.
TEST(MxuSsidEncode, CellsOfTheStandard)
{
    struct Cell {
        const char *what;
        std::string gb, utf;
    } cells[] = {
        {"zhong U+4E2D", "\xD6\xD0", "\xE4\xB8\xAD"},
        {"wen U+6587", "\xCE\xC4", "\xE6\x96\x87"},
        {"first hanzi, B0A1 U+554A", "\xB0\xA1", "\xE5\x95\x8A"},
        {"second cell of row B0, U+963F", "\xB0\xA2", "\xE9\x98\xBF"},
        {"last cell of row B0, U+5265", "\xB0\xFE", "\xE5\x89\xA5"},
        {"last cell of the short row D7, U+5EA7", "\xD7\xF9", "\xE5\xBA\xA7"},
        {"first cell of row F7, U+9CCC", "\xF7\xA1", "\xE9\xB3\x8C"},
        {"last hanzi, F7FE U+9F44", "\xF7\xFE", "\xE9\xBD\x84"},
        {"ideographic space A1A1 U+3000", "\xA1\xA1", "\xE3\x80\x80"},
        {"geta mark A1FE U+3013", "\xA1\xFE", "\xE3\x80\x93"},
        {"circled one A2D9 U+2460", "\xA2\xD9", "\xE2\x91\xA0"},
        {"circled ten A2E2 U+2469", "\xA2\xE2", "\xE2\x91\xA9"},
        {"roman one A2F1 U+2160", "\xA2\xF1", "\xE2\x85\xA0"},
        {"roman twelve A2FC U+216B", "\xA2\xFC", "\xE2\x85\xAB"},
        {"fullwidth ! A3A1 U+FF01", "\xA3\xA1", "\xEF\xBC\x81"},
        {"fullwidth 0 A3B0 U+FF10", "\xA3\xB0", "\xEF\xBC\x90"},
        {"fullwidth macron A3FE U+FFE3", "\xA3\xFE", "\xEF\xBF\xA3"},
        // Below U+0800 the three-byte form stands.
        {"Greek Alpha A6A1 U+0391", "\xA6\xA1", "\xE0\x8E\x91"},
        {"a macron A8A1 U+0101", "\xA8\xA1", "\xE0\x84\x81"},
        {"e circumflex A8BA U+00EA", "\xA8\xBA", "\xE0\x83\xAA"},
        {"two hanzi in a text", "S\xD6\xD0\xCE\xC4!", "S\xE4\xB8\xAD\xE6\x96\x87!"},
    };
    for (const auto &c : cells) {
        EXPECT_EQ(conv("utf-8", c.gb), c.utf) << c.what;
        EXPECT_EQ(conv("gb2312", c.utf), c.gb) << c.what;
    }

    // Pairs with no character in the table stay as they were (an error).
    struct Unmapped {
        const char *what, *target;
        std::string in;
    } unmapped[] = {
        {"D7FA, after the last cell of row D7", "utf-8", "\xD7\xFA"},
        {"AAA1, a row the standard leaves empty", "utf-8", "\xAA\xA1"},
        {"A2B1, a cell of the standard outside the table", "utf-8", "\xA2\xB1"},
        {"U+2488, the same cell from UTF-8", "gb2312", "\xE2\x92\x88"},
        {"U+9FA5, a hanzi GB2312 lacks", "gb2312", "\xE9\xBE\xA5"},
    };
    for (const auto &u : unmapped)
        EXPECT_EQ(conv(u.target, u.in), u.in) << u.what;
}

TEST(MxuSsidEncode, ConcurrentFirstUseBuildsTheReverseTableOnce)
{
    std::vector<std::thread> ts;
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                if (conv("utf-8", "\xD6\xD0\xCE\xC4") != "\xE4\xB8\xAD\xE6\x96\x87")
                    ++bad[t];
        });
    for (auto &t : ts)
        t.join();
    for (int b : bad)
        EXPECT_EQ(b, 0);
}

TEST(MxuSsidEncode, GuessOfTheEncoding)
{
    struct Case {
        std::string text;
        int want;
    } cases[] = {
        {"abc", 0},
        {"", 0},
        {"\xE4\xB8\xAD\xE6\x96\x87", 2},   // two hanzi in UTF-8: GB weight 1, UTF-8 weight 0
        {"\xD6\xD0\xCE\xC4", 1},             // two hanzi in GB2312: UTF-8 weight -1
        {"a\xD6\xD0 b", 1},
        {"\xD6\xD0\xCE\xC4\xD6\xD0", 1},     // GB weight 0, UTF-8 weight 2
        // Eleven bytes: odd and not a multiple of 3, both weights -1: undecided.
        {"\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_cn_encode(c.text.c_str()), c.want) << ::testing::PrintToString(c.text);

    // Only the first 32 high bytes count: 32 GB2312 bytes then UTF-8 ones.
    std::string gb;
    for (int i = 0; i < 16; ++i)
        gb += "\xD6\xD0";
    EXPECT_EQ(is_cn_encode((gb + "\xE4\xB8\xAD\xE4\xB8\xAD\xE4").c_str()), 1);
    std::string utf;
    for (int i = 0; i < 11; ++i)
        utf += "\xE4\xB8\xAD";   // 33 high bytes: the first 32 are not a multiple of 3
    // and all of them pair up as GB2312 codes.
    EXPECT_EQ(is_cn_encode(utf.c_str()), 1);
}

} // namespace
