// The portal kernel module's message senders, shared with the SMS code check.
#pragma once

#include <cstdint>

#include "mxu_ap_pt_sock.h"

namespace mxu_portal {

// Opens the netlink socket and fills the message header of buf (30720
// bytes) with the type; the payload already in buf stays. The socket, or -1.
int create_ap_portal_soket(uint8_t *buf, uint16_t type);

// Sends the whole buffer to the kernel: 0, or -1 after the failure line.
int portal_talking_with_kernel(int fd, const uint8_t *buf);

// The message type already written into a buffer's header.
uint16_t mxu_portal_nl_pending_type(const uint8_t *buf);

// One message each; 0 (also when the send failed), 255 without a socket.
int set_ap_portal_stop(const void *payload);
int set_ap_portal_start(const void *payload);
int ap_portal_user_add(const MXU_PORTAL_INFO *info);
int ap_portal_set_url(const void *payload);
int ap_portal_set_limit(const MXU_AUTH_LIMIT *limit);
int set_ap_portal_tmp_auth(const MXU_PORTAL_INFO *info);

} // namespace mxu_portal
