/*
 * Maps a status code to a static string by direct table lookup, so callers never free the text.
 */
#include "runtime_records.h"

#include <array>
#include <cstddef>

namespace QoSdk {

const char* StatusText(int32_t status) {
    // Entry order must match the Status values: 5 yields "STATUS_GENERIC_ERROR".
    static constexpr std::array<const char*, 8> kTexts{
        "STATUS_OK",           "STATUS_BUSY",          "STATUS_UNREACHABLE", "STATUS_INVALID_ARGUMENT",
        "STATUS_UNAVAILABLE",  "STATUS_GENERIC_ERROR", "STATUS_IOCTL_ERROR", "STATUS_DATA_IGNORE",
    };
    // Without the sign test, -1 would become a huge index in the cast below.
    if (status < 0 || status >= static_cast<int32_t>(kTexts.size())) return "UNKNOWN STATUS";
    return kTexts[static_cast<std::size_t>(status)];
}

}  // namespace QoSdk
