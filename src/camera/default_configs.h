// The default processing configuration the VGA device writes into the working directory at the
// first start, before libqo4c reads it: the algorithm settings, the camera work modes and the
// module's register table (which nothing in the stack reads back). The texts are fixed byte for
// byte; only the algorithm file ends with a line break.
#pragma once

#include <array>
#include <string_view>

namespace Velmora {

struct DefaultConfigFile {
    const char* name;  // relative to the working directory
    std::string_view text;
};

// In the order they are written.
extern const std::array<DefaultConfigFile, 3> kDefaultConfigFiles;

// Writes every file of kDefaultConfigFiles into the working directory. A file (or link) of the
// same name that does not hold the default is the user's: it is first renamed to the first free
// of "<name>.bak", "<name>.bak.1", ... and a warning on standard error names it. Stops at the
// first file that cannot be moved aside, opened or written whole and returns -1 (files written
// before it stay); 0 when all three are on disk.
int writeDefaultConfigFiles();

}  // namespace Velmora
