// Run-log writer of the frame road: every message is appended to the run log of the working
// directory and the file closed again; nothing is written unless the log switch equals 1.
#pragma once

#include "correction/input_burst.h"
#include "base/log_file.h"

namespace NAMESPACE_CORR {

template <class... A>
inline void RunLog(unsigned char ucEnableLogFile, const char* fmt, A... args) {
    if (ucEnableLogFile != 1) return;
    if constexpr (sizeof...(A) == 0) {
        qo::AppendLog(kRunLogFile, "%s", fmt);
    } else {
        qo::AppendLog(kRunLogFile, fmt, args...);
    }
}

}  // namespace NAMESPACE_CORR
