/*
 * Maps a result code to its fixed text through a switch, whose default also takes plain ints that
 * match no enumerator.
 */
#include "camera_types.h"

namespace Velmora {

const char* to_str(TofErrorCode code) noexcept {
    switch (code) {
    case VelmoraSuccess: return "Success";
    case VelmoraInvalidParameter: return "Invalid parameter";
    case VelmoraNoCache: return "No cache";
    case VelmoraUnkownDevice: return "Unkown device";
    case VelmoraNotImplemented: return "Not implemented";
    case VelmoraSkipFrame: return "Skip frame";
    case VelmoraSystemError: return "System error";
    default: return "Unknown error";
    }
}

}  // namespace Velmora
