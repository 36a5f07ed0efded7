// GBK phrases of the confidence and point-cloud log lines (escapes, independent of the
// compiler's character set).
#pragma once

#include "qo_namespaces.h"

namespace NAMESPACE_PP {

// "global variable structure pointer invalid"
inline constexpr const char kGbkBadGlbVars[] =
    "\xc8\xab\xbe\xd6\xb1\xe4\xc1\xbf\xbd\xe1\xb9\xb9\xcc\xe5\xd6\xb8\xd5\xeb\xce\xde\xd0\xa7";
// "output confidence image pointer invalid"
inline constexpr const char kGbkBadOutConfidence[] =
    "\xca\xe4\xb3\xf6\xd6\xc3\xd0\xc5\xb6\xc8\xcd\xbc\xd6\xb8\xd5\xeb\xce\xde\xd0\xa7";
// "module global buffer invalid"
inline constexpr const char kGbkBadModuleBuffer[] =
    "\xc4\xa3\xbf\xe9\xc8\xab\xbe\xd6\xbb\xba\xb4\xe6\xce\xde\xd0\xa7";
// "point-cloud coordinate map not generated"
inline constexpr const char kGbkNoPointCloudMap[] =
    "\xb5\xe3\xd4\xc6\xd7\xf8\xb1\xea\xd3\xb3\xc9\xe4\xcd\xbc\xce\xb4\xc9\xfa\xb3\xc9";

}  // namespace NAMESPACE_PP
