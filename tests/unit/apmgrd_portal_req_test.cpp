// How the portal handlers read a request: counts clamped to the entries the
// data holds and to the list's room, records zero-filled where the data
// ends early, MAC lists cut to what was sent. Requests are exact-size heap
// blocks, so a read past msg_data_len shows under the sanitizers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cgi_portal.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Req {
    AC_MSG_PKT *p;
    Req(uint16_t ap_num, const Bytes &data, int32_t announced)
    {
        p = static_cast<AC_MSG_PKT *>(std::calloc(1, AC_MSG_HDR_LEN + data.size()));
        p->ac_msg_type = 57;
        p->ap_flag = 1;
        p->ap_num = ap_num;
        p->msg_data_len = announced;
        if (!data.empty())
            std::memcpy(p->data, data.data(), data.size());
    }
    Req(uint16_t ap_num, const Bytes &data) : Req(ap_num, data, static_cast<int32_t>(data.size())) {}
    ~Req() { std::free(p); }
};

Bytes seq(size_t n, uint8_t from)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(from + i);
    return b;
}

TEST(PortalRequest, ListCountIsClampedToDataAndRoom)
{
    struct Case {
        const char *what;
        Bytes data;
        int32_t announced;   // msg_data_len
        uint32_t off, entry, cap;
        uint32_t want;
        int first_at;        // offset of the first entry in data, -1 none
    } cases[] = {
        {"count as sent", {2, 0, 0, 0, 'a', 'b', 'c', 'd'}, 8, 0, 2, 10, 2, 4},
        {"count beyond the data", {9, 0, 0, 0, 'a', 'b', 'c'}, 7, 0, 2, 10, 1, 4},
        {"count beyond the room", {5, 0, 0, 0, 1, 2, 3, 4, 5}, 9, 0, 1, 3, 3, 4},
        {"huge count", {0xff, 0xff, 0xff, 0xff, 1}, 5, 0, 1, 100, 1, 4},
        {"no entries", {0, 0, 0, 0, 1, 2}, 6, 0, 1, 10, 0, -1},
        {"data ends inside the count", {3, 0, 0}, 3, 0, 1, 10, 0, -1},
        {"after a record", {7, 7, 1, 0, 0, 0, 'x'}, 7, 2, 1, 10, 1, 6},
        {"offset past the data", {1, 0, 0, 0}, 4, 8, 1, 10, 0, -1},
        {"negative length", {1, 0, 0, 0, 'x'}, -5, 0, 1, 10, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Req r(0, c.data, c.announced);
        const uint8_t *first = nullptr;
        EXPECT_EQ(portal_req_list(r.p, c.off, c.entry, c.cap, &first), c.want);
        if (c.first_at < 0)
            EXPECT_EQ(first, nullptr);
        else
            EXPECT_EQ(first, r.p->data + c.first_at);
    }
}

TEST(PortalRequest, RecordIsZeroFilledWhereTheDataEnds)
{
    struct Case {
        const char *what;
        Bytes data;
        uint32_t off;
        uint32_t want_n;   // bytes copied
        Bytes want;        // 6-byte record
    } cases[] = {
        {"whole", seq(8, 1), 0, 6, {1, 2, 3, 4, 5, 6}},
        {"short", {9, 8, 7}, 0, 3, {9, 8, 7, 0, 0, 0}},
        {"from an offset", seq(8, 1), 4, 4, {5, 6, 7, 8, 0, 0}},
        {"nothing", {}, 0, 0, {0, 0, 0, 0, 0, 0}},
        {"offset at the end", seq(4, 1), 4, 0, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Req r(0, c.data);
        Bytes out(6, 0xee);
        EXPECT_EQ(portal_req_record(r.p, c.off, out.data(), 6), c.want_n);
        EXPECT_EQ(out, c.want);
    }
}

// A MAC list and one record: MACs cut to what the data holds (and to the
// bound), the record taken from behind the announced MACs and padded.
TEST(PortalRequest, MacsAndRecordCopiedAsFarAsSent)
{
    const Bytes mac1 = {2, 0, 0, 0, 1, 0}, mac2 = {2, 0, 0, 0, 2, 0};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes &p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    struct Case {
        const char *what;
        uint16_t ap_num;
        Bytes data;
        uint32_t most;
        uint16_t want_num;
        Bytes want_data;   // MACs then the 4-byte record
    } cases[] = {
        {"whole", 2, cat({mac1, mac2, {9, 8, 7, 6}}), 512, 2, cat({mac1, mac2, {9, 8, 7, 6}})},
        {"record cut short", 1, cat({mac1, {9, 8}}), 512, 1, cat({mac1, {9, 8, 0, 0}})},
        {"MACs announced beyond the data", 5, cat({mac1, mac2, {9}}), 512, 2, cat({mac1, mac2, {0, 0, 0, 0}})},
        {"more MACs than the bound", 2, cat({mac1, mac2, {9, 8, 7, 6}}), 1, 1, cat({mac1, {9, 8, 7, 6}})},
        {"no data", 3, {}, 512, 0, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Req r(c.ap_num, c.data);
        AC_MSG_PKT *copy = portal_req_with_record(r.p, 4, c.most);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->ap_num, c.want_num);
        EXPECT_EQ(copy->ap_flag, 1);
        EXPECT_EQ(copy->ac_msg_type, 57);
        ASSERT_EQ(copy->msg_data_len, static_cast<int32_t>(c.want_data.size()));
        EXPECT_EQ(Bytes(copy->data, copy->data + copy->msg_data_len), c.want_data);
        std::free(copy);
    }
}

} // namespace
