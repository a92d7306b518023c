// The lock the phone black list and the SMS codes share.
#pragma once

#include <mutex>

namespace mxu_portal {

extern std::mutex portal_phone_lock;

} // namespace mxu_portal
