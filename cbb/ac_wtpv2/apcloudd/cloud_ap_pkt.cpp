/*
 * The cloud AP protocol's header checks and CRC, shared by apcloudd's
 * receive thread, the tests and the fuzz target.
 */
#include "cloud_ap_proto.h"

#include <string.h>
#include <zlib.h>

uint32_t cloud_ap_crc(const uint8_t *payload, uint32_t len)
{
    return static_cast<uint32_t>(crc32(0L, payload, len));
}

enum cloud_rx_verdict cloud_ap_recv_check(const uint8_t *buf, size_t len, CLOUD_AP_UDP_PKT *hdr)
{
    if (!buf || !hdr || len < CLOUD_AP_HDR_LEN)
        return CLOUD_RX_SHORT;
    memcpy(hdr, buf, CLOUD_AP_HDR_LEN);
    if (hdr->vendor != CLOUD_AP_VENDOR)
        return CLOUD_RX_VENDOR;
    static const uint8_t zero[6] = {0};
    if (memcmp(hdr->ap_mac, zero, sizeof zero) == 0)
        return CLOUD_RX_ZERO_MAC;
    /* Nothing past what arrived is ever read, for the CRC or a copy. */
    if (hdr->msg_length > len - CLOUD_AP_HDR_LEN)
        return CLOUD_RX_LENGTH;
    if (hdr->msg_length != 0 && hdr->crc != 0 &&
        cloud_ap_crc(buf + CLOUD_AP_HDR_LEN, hdr->msg_length) != hdr->crc)
        return CLOUD_RX_CRC;
    return CLOUD_RX_OK;
}
