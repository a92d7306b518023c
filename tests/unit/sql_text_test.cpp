// SQL text quoting (encode_sql_ssid) and MAC text parsing (ethaddr_aton).
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ac_sql.h"

namespace {

TEST(EncodeSqlSsid, DoublesQuotesAndCopiesLengthBytes)
{
    struct Case {
        std::string in; // may hold NUL bytes
        std::string want;
    } cases[] = {
        {"ab'c", "ab''c"},
        {"'", "''"},
        {"''x''", "''''x''''"},
        {"plain", "plain"},
        {std::string("a\0'", 3), std::string("a\0''", 4)},
    };
    for (const Case &c : cases) {
        char out[64];
        std::memset(out, 0, sizeof(out));
        EXPECT_EQ(encode_sql_ssid(c.in.data(), static_cast<int>(c.in.size()), out), out);
        EXPECT_EQ(std::string(out, c.want.size()), c.want);
        EXPECT_EQ(out[c.want.size()], '\0') << "no byte beyond the quoted text";
    }
}

TEST(EncodeSqlSsid, NothingToQuoteLeavesOutputUntouched)
{
    char out[8];
    std::memset(out, 'z', sizeof(out));
    EXPECT_EQ(encode_sql_ssid("abc", 0, out), nullptr);
    EXPECT_EQ(encode_sql_ssid("abc", -1, out), nullptr);
    EXPECT_EQ(encode_sql_ssid(nullptr, 3, out), nullptr);
    EXPECT_EQ(encode_sql_ssid("abc", 3, nullptr), nullptr);
    for (char c : out)
        EXPECT_EQ(c, 'z');
}

TEST(EncodeSqlSsid, FixedFieldReadsAsItsText)
{
    // A 32-byte name field holding two letters, quoted over the whole field.
    char field[32] = {'a', 'b'};
    char out[AC_SQL_QUOTED_SIZE(32)] = {0};
    ASSERT_NE(encode_sql_ssid(field, 32, out), nullptr);
    EXPECT_STREQ(out, "ab");
}

TEST(EncodeSqlSsid, WorstCaseFitsTheDocumentedCapacity)
{
    // Every byte a quote: 2 * len bytes, in a buffer of exactly
    // AC_SQL_QUOTED_SIZE(len), which stays terminated. The exact-size heap
    // buffer lets the address sanitizer catch a byte too many.
    const int len = 255;
    std::string quotes(len, '\'');
    const size_t cap = AC_SQL_QUOTED_SIZE(len);
    ASSERT_EQ(cap, 511u);
    std::unique_ptr<char[]> out(new char[cap]());
    ASSERT_EQ(encode_sql_ssid(quotes.data(), len, out.get()), out.get());
    EXPECT_EQ(std::strlen(out.get()), 2u * len);
    EXPECT_EQ(std::string(out.get()), std::string(2 * len, '\''));
    EXPECT_EQ(out[cap - 1], '\0');
}

TEST(EthaddrAton, GoodAndBadTexts)
{
    struct Case {
        const char *text;
        bool ok;
        unsigned char want[6];
    } cases[] = {
        {"00:1a:2B:3c:4d:5e", true, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"00-1a-2b-3c-4d-5e", true, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"ff:FF:00:01:80:7f", true, {0xff, 0xff, 0x00, 0x01, 0x80, 0x7f}},
        // Separators are not looked at; a group is read as strtol reads it.
        {"00.11 22x33/44_55", true, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {" a:+b:00:00:00:00", true, {0x0a, 0x0b, 0, 0, 0, 0}},
        {"00:1a:2b:3c:4d:5", false, {}},    // 16 characters
        {"00:1a:2b:3c:4d:5e:", false, {}},  // 18 characters
        {"", false, {}},
        {"0g:1a:2b:3c:4d:5e", false, {}},   // not hexadecimal
        {"001a:2b:3c:4d:5e:", false, {}},   // group runs on
        {"00:1a:2b:3c:4d:-1", false, {}},   // negative
        {"00:1a:2b:3c:4d:0x", false, {}},   // prefix without digits
        {"0::1a:2b:3c:4d:5e", false, {}},   // group ends early
    };
    for (const Case &c : cases) {
        unsigned char out[6] = {0};
        ::testing::internal::CaptureStdout();
        unsigned char *r = ethaddr_aton(c.text, out);
        std::string printed = ::testing::internal::GetCapturedStdout();
        if (c.ok) {
            EXPECT_EQ(r, out) << c.text;
            EXPECT_EQ(std::memcmp(out, c.want, 6), 0) << c.text;
            EXPECT_EQ(printed, "") << c.text;
        } else {
            EXPECT_EQ(r, nullptr) << c.text;
            EXPECT_EQ(printed, std::string("Bad mac address '") + c.text + "'\n");
        }
    }
}

TEST(EthaddrAton, GroupsBeforeTheBadOneStayWritten)
{
    unsigned char out[6] = {9, 9, 9, 9, 9, 9};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ethaddr_aton("01:02:03:zz:05:06", out), nullptr);
    ::testing::internal::GetCapturedStdout();
    const unsigned char want[6] = {1, 2, 3, 9, 9, 9};
    EXPECT_EQ(std::memcmp(out, want, 6), 0);
}

} // namespace
