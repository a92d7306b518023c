/*
 * Portal checks put to a controller by a program on an AP: one request, one
 * answer within 2 seconds, over the AP protocol's port 5247 or over the
 * cloud AP protocol.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "ac_env.h"
#include "ap_udp_proto.h"
#include "cfm.h"
#include "cloud_ap_proto.h"
#include "libcommon.h"
#include "mxu_ap_pt_sock.h"
#include "mxu_export.h"
#include "mxu_interpose.h"
#include "portal_parse.h"

namespace mxu_portal {

constexpr int kCheckMsgType = 24;   // VARNO_APPortalCheckAuthReq

// Filters an answer on the cloud path before send_msg_to_cloud_ac takes its record: the header
// fields are tested in turn and the first mismatch gives false. The answer has to carry the
// request's own message number, so kCheckMsgType serves both directions.
bool check_recv_msg_from_ac(const uint8_t *buf, ssize_t n)
{
    // This test has to come first: the copy below reads CLOUD_AP_HDR_LEN bytes, and the payload
    // test subtracts that length from n as an unsigned number, which would wrap for a shorter
    // datagram.
    if (n < static_cast<ssize_t>(CLOUD_AP_HDR_LEN)) {
        AC_ERR("answer of %zd bytes is short.\n", n);
        return false;
    }
    CLOUD_AP_UDP_PKT h;
    std::memcpy(&h, buf, CLOUD_AP_HDR_LEN);
    if (h.vendor != AP_UDP_VENDOR) {
        AC_ERR("This type ap is not support.\n");
        return false;
    }
    if (h.pkt_type != AP_UDP_PKT_TYPE_NORMAL) {
        AC_ERR("packet type is error.\n");
        return false;
    }
    if (h.msg_type != kCheckMsgType) {
        AC_ERR("MSG type is error.\n");
        return false;
    }
    // 3 is the value create_packet_to_cloud_ac writes into its requests; create_packet_to_ac
    // writes 2.
    if (h.ap_proto_type != 3) {
        AC_ERR("This AC_AP proto is not match.\n");
        return false;
    }
    // The length is compared before crc32 runs, because crc32 reads as many bytes as it is told.
    // With 100 bytes received after the header, a stated length of 101 is refused without being
    // summed.
    if (h.msg_length != 0 && h.crc != 0) {
        // The length is the peer's word: the payload must have been received.
        if (h.msg_length > static_cast<size_t>(n) - CLOUD_AP_HDR_LEN ||
            static_cast<uint32_t>(crc32(0, buf + CLOUD_AP_HDR_LEN, h.msg_length)) != h.crc) {
            AC_ERR("crc error\n");
            return false;
        }
    }
    return true;
}

} // namespace mxu_portal

using mxu_portal::check_recv_msg_from_ac;
using mxu_portal::kCheckMsgType;

namespace {

struct ap_type_row {
    uint32_t id;
    char name[16];
};

// The device's own AP models by configured name; the first row whose name
// begins the configured value gives the type.
const ap_type_row g_ap_type[45] = {
    {1, "AP-4S1R"},     {2, "AP-8S1R"},     {3, "AP-2S1R"},     {4, "AP-8S2R"},
    {5, "AP-12S2R"},    {6, "AP-6S2R"},     {7, "AP-4S1R-OD"},  {8, "AP-8S2R-OD"},
    {9, "AP-1S1R"},     {10, "AP-3S1R"},    {11, "AP-6S1R"},    {12, "AP-2S2R"},
    {13, "AP-3S2R"},    {14, "AP-4S2R"},    {15, "AP-5S2R"},    {16, "AP-7S2R"},
    {17, "AP-9S2R"},    {18, "AP-10S2R"},   {19, "AP-11S2R"},   {20, "AP-1S1R-OD"},
    {21, "AP-2S1R-OD"}, {22, "AP-8S1R-OD"}, {23, "AP-2S2R-OD"}, {24, "AP-4S2R-OD"},
    {25, "AP-6S2R-OD"}, {26, "AP-12S2R-OD"}, {27, "AP-1S1R-W"}, {28, "AP-2S1R-W"},
    {29, "AP-4S1R-W"},  {30, "AP-8S1R-W"},  {31, "AP-2S2R-W"},  {32, "AP-4S2R-W"},
    {33, "AP-6S2R-W"},  {34, "AP-8S2R-W"},  {35, "AP-12S2R-W"}, {36, "AP-2S1R-C"},
    {37, "AP-4S1R-C"},  {38, "AP-8S1R-C"},  {39, "AP-2S2R-C"},  {40, "AP-3S2R-C"},
    {41, "AP-4S2R-C"},  {42, "AP-5S2R-C"},  {43, "AP-6S2R-C"},  {44, "AP-8S2R-C"},
    {45, "AP-9S2R-C"},
};

// One datagram has to fit here, header and record together; recvfrom drops whatever is longer.
constexpr size_t kRecvMax = 2048;
constexpr size_t kCloudBuf = 1472;
constexpr int kWaitMs = 2000;
constexpr size_t kMsgLen = sizeof(AP_PT_MSG);

// Both ends of the range count, so the result depends on the order in which the C_ constants are
// declared: a new type that needs the controller must be placed between these two.
bool asks_controller(int32_t type)
{
    return type >= C_LINK_UP && type <= C_PH_BLACK_CHECK;
}

// Lays out header and record back to back in buf, which must hold AP_UDP_HDR_LEN + kMsgLen bytes.
// On -1 nothing has been written to buf and the caller sends nothing.
int create_packet_to_ac(uint8_t *buf, const AP_PT_MSG *msg)
{
    uint16_t type = 0;
    if (catch_ap_type(&type) != 0) {
        AC_ERR("get ap type failure!");
        return -1;
    }
    ap_udp_pkt h{};
    h.ap_proto_type = 2;
    // The header field has 16 bits, so a larger counter value loses its upper half: 65537 goes out
    // as 1.
    h.seq_num = static_cast<uint16_t>(get_seq_num());
    h.pkt_type = AP_UDP_PKT_TYPE_NORMAL;
    h.reserve = 0;
    h.ap_type = type;
    h.vendor = AP_UDP_VENDOR;
    h.msg_type = kCheckMsgType;
    h.msg_length = kMsgLen;
    std::memcpy(buf, &h, AP_UDP_HDR_LEN);
    std::memcpy(buf + AP_UDP_HDR_LEN, msg, kMsgLen);
    return 0;
}

// Same layout as create_packet_to_ac with the longer cloud header, which adds this device's MAC
// and a checksum. Type and MAC are fetched before buf is touched, so a failure leaves it
// unchanged.
int create_packet_to_cloud_ac(uint8_t *buf, const AP_PT_MSG *msg)
{
    uint16_t type = 0;
    if (catch_ap_type(&type) != 0) {
        AC_ERR("get ap type failure!");
        return -1;
    }
    CLOUD_AP_UDP_PKT h{};
    if (getIfNetMac("br0", h.ap_mac) != 0) {
        AC_ERR("get local mac is error.\n");
        return -1;
    }
    h.ap_proto_type = 3;
    h.seq_num = static_cast<uint16_t>(get_seq_num());
    h.pkt_type = AP_UDP_PKT_TYPE_NORMAL;
    h.reserve = 0;
    h.ap_type = type;
    h.vendor = AP_UDP_VENDOR;
    h.msg_type = kCheckMsgType;
    h.msg_length = kMsgLen;
    // The sum covers the record alone, not the header, which matches what check_recv_msg_from_ac
    // sums on an answer. It is taken from msg, so msg must not change before the copy below.
    h.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(msg), kMsgLen));
    std::memcpy(buf, &h, CLOUD_AP_HDR_LEN);
    std::memcpy(buf + CLOUD_AP_HDR_LEN, msg, kMsgLen);
    return 0;
}

int send_packets(int fd, const uint8_t *buf, size_t len, const sockaddr_in &to)
{
    if (::sendto(fd, buf, len, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0) {
        AC_ERR("Send msg is failed.\n");
        std::printf("Sendto.: %s\n", std::strerror(errno));
        return -1;
    }
    return 0;
}

int send_manage_packets(int fd, const uint8_t *buf, const sockaddr_in &to)
{
    return send_packets(fd, buf, AP_UDP_HDR_LEN + kMsgLen, to);
}

int send_packets_to_cloud_ac(int fd, const uint8_t *buf, const sockaddr_in &to)
{
    return send_packets(fd, buf, CLOUD_AP_HDR_LEN + kMsgLen, to);
}

// One datagram from exactly `from` into buf (zeroed, kRecvMax bytes): its
// length, or -1 (time-out, failure, another sender).
ssize_t receive_answer(int fd, uint8_t *buf, const sockaddr_in &from)
{
    struct pollfd p = {fd, POLLIN, 0};
    const int r = ::poll(&p, 1, kWaitMs);
    if (r == 0) {
        AC_ERR("slelect is  timeout %d\n", r);
        return -1;
    }
    if (r < 0) {
        AC_ERR("slelect return error %d\n", r);
        return -1;
    }
    sockaddr_in src{};
    socklen_t sl = sizeof src;
    // poll can report a datagram that the kernel then discards, for example for a bad checksum;
    // MSG_DONTWAIT turns that into -1 instead of a wait without limit.
    const ssize_t n = ::recvfrom(fd, buf, kRecvMax, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&src), &sl);
    if (n < 0)
        return -1;
    if (src.sin_family != AF_INET || src.sin_addr.s_addr != from.sin_addr.s_addr ||
        src.sin_port != from.sin_port) {
        AC_ERR("answer from %s:%u, not the controller\n", inet_ntoa(src.sin_addr), ntohs(src.sin_port));
        return -1;
    }
    return n;
}

// Takes the port in host byte order and dotted IPv4 text, not a host name. A null pointer or
// malformed text gives false, and both senders then stop before opening a socket.
bool controller_addr(const char *ip, uint16_t port, sockaddr_in *sa)
{
    std::memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    return ip && inet_pton(AF_INET, ip, &sa->sin_addr) == 1;
}

// The verdict is the first four bytes of the answer's record, read in host byte order. The whole
// record also replaces the caller's request in msg, so values needed later must be saved
// beforehand.
int take_answer(AP_PT_MSG *msg, const uint8_t *buf, size_t hdr)
{
    std::memcpy(msg, buf + hdr, kMsgLen);
    int32_t verdict;
    std::memcpy(&verdict, buf + hdr, 4);
    return verdict;
}

// One exchange on a socket of its own: build, send, wait, take. The && chain stops at the first
// failing step, leaving IS_ERROR as the result and msg as the caller filled it.
int send_msg_to_ac(const char *ac_ip, AP_PT_MSG *msg)
{
    sockaddr_in to;
    if (!controller_addr(ac_ip, AC_UDP_PORT, &to)) {
        AC_ERR("controller address refused\n");
        return IS_ERROR;
    }
    const int fd = init_net_udp_sock();
    if (fd < 0)
        return IS_ERROR;
    int rc = IS_ERROR;
    uint8_t out[AP_UDP_HDR_LEN + kMsgLen];
    uint8_t in[kRecvMax] = {0};
    if (create_packet_to_ac(out, msg) == 0 && send_manage_packets(fd, out, to) == 0 &&
        receive_answer(fd, in, to) >= 0)
        rc = take_answer(msg, in, AP_UDP_HDR_LEN);
    ::close(fd);
    return rc;
}

// As send_msg_to_ac, but the caller names the port and the answer must pass check_recv_msg_from_ac
// before msg is overwritten. A refused answer yields -1, while failures before that yield
// IS_ERROR.
int send_msg_to_cloud_ac(const char *ac_ip, AP_PT_MSG *msg, uint16_t port)
{
    sockaddr_in to;
    if (!controller_addr(ac_ip, port, &to)) {
        AC_ERR("controller address refused\n");
        return IS_ERROR;
    }
    const int fd = init_net_udp_sock();
    if (fd < 0)
        return IS_ERROR;
    int rc = IS_ERROR;
    uint8_t out[kCloudBuf] = {0};
    uint8_t in[kRecvMax] = {0};
    if (create_packet_to_cloud_ac(out, msg) == 0 && send_packets_to_cloud_ac(fd, out, to) == 0) {
        const ssize_t n = receive_answer(fd, in, to);
        if (n >= 0)
            rc = check_recv_msg_from_ac(in, n) ? take_answer(msg, in, CLOUD_AP_HDR_LEN) : -1;
    }
    ::close(fd);
    return rc;
}

} // namespace

extern "C" {

// The socket is left unbound, so the first sendto gives it a port of its own, and the answer comes
// back there. The caller owns the descriptor and closes it; a negative value means there is none.
MXU_API int init_net_udp_sock(void)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        AC_ERR("create udp socket is error.\n");
    return fd;
}

// Fails just for an empty name. A name that matches no row returns 0 and leaves *type as it was,
// so the packet builders start it at 0. A null type is allowed.
MXU_API int catch_ap_type(uint16_t *type)
{
    char name[16] = {0};
    GetValue("ap.apname", name, sizeof name);
    if (name[0] == 0) {
        AC_DBG("ap name is NULL.\n");
        return -1;
    }
    for (const auto &row : g_ap_type) {
        if (std::strncmp(name, row.name, std::strlen(row.name)) == 0) {
            if (type)
                *type = static_cast<uint16_t>(row.id);
            break;
        }
    }
    return 0;
}

// Yields the controller's verdict, IS_ERROR when the exchange fails, or MXU_PORTAL_FAIL for a null
// msg. A message type outside the range of asks_controller returns 0 without any traffic and
// leaves msg alone.
MXU_API int mxu_interaction_ac(const char *ac_ip, AP_PT_MSG *msg)
{
    if (!msg) {
        AC_ERR("the msg pr is NULL.\n");
        return MXU_PORTAL_FAIL;
    }
    if (!asks_controller(msg->msg_type))
        return 0;
    return send_msg_to_ac(ac_ip, msg);
}

MXU_API int mxu_cloud_interaction_ac(const char *ac_ip, AP_PT_MSG *msg, uint16_t port)
{
    if (!msg) {
        AC_ERR("the msg pr is NULL.\n");
        return MXU_PORTAL_FAIL;
    }
    if (!asks_controller(msg->msg_type))
        return 0;
    return send_msg_to_cloud_ac(ac_ip, msg, port);
}

} // extern "C"
