// Log sites of the correction-stage and frame-format utilities.
//
// These utilities report through the runtime's "Mainlog" logger, which is not in the tree yet.
// Until it is, every log site calls UtilityLog with its level, its exact text and its arguments,
// and the line goes nowhere; no result of the utilities depends on it. Wiring: replace the body
// with the logger call (level, source location, fmt text, arguments); the call sites stay.
#pragma once

namespace QoSdk {

enum class UtilityLogLevel { debug, info, warn, error };

template <typename... Args>
inline void UtilityLog(UtilityLogLevel /*level*/, const char* /*text*/, const Args&... /*args*/) {}

}  // namespace QoSdk
