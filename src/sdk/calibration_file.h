// Calibration loading of the correction stage: the module's memory first, then a calibration file
// in the working directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace QoSdk {

// The stage keeps the name of the file it loaded in a field of this size, terminator included.
inline constexpr size_t kCaliBinFileNameBytes = 200;

// A calibration file's name begins with this prefix (case-sensitive) and its text after the
// last "." is "bin".
inline constexpr char kCaliBinFilePrefix[] = "Cali_VRT73";

bool IsCaliBinFileName(std::string_view name);

// Lists the working directory in the order the system returns its entries and takes the first
// regular file whose name qualifies and fits `name` with its terminator. Returns 0 and writes the
// name; 4 when the directory cannot be listed or nothing qualifies (`name` is then unchanged).
int GetCaliBinFileName(std::span<char, kCaliBinFileNameBytes> name);

// Loads calibration bytes. `*buffer` (may be null) is released with free() and replaced by a new,
// uncleared, malloc'ed buffer of kCaliBufferBytes that the caller owns and frees with free().
// First the memory device `eepromPath` is tried (ReadFromEeprom); when that fails, the calibration
// file of the working directory, whose name goes to `binFileName`, is read whole.
// Returns 0 when the buffer holds calibration data (`*dataLength`, when given, its byte count);
// 3 when `buffer` is null; 4 when no source had any (no file found); 2 when the buffer could not be
// allocated or the file found cannot be opened, is empty, is larger than kCaliBufferBytes or
// ends before its length. Only with 0 does the buffer hold data.
int LoadBinFile(const char* eepromPath, char** buffer, uint32_t* dataLength,
                std::span<char, kCaliBinFileNameBytes> binFileName);

}  // namespace QoSdk
