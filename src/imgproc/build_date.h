// Build date and time text appended to the version strings.
#pragma once

typedef enum DATE_TYPE { DATE_TYPE_NONE = 0, DATE_TYPE_YYYYMMDD = 1, DATE_TYPE_YYMMDD = 2 } DATE_TYPE;
typedef enum TIME_TYPE { TIME_TYPE_NONE = 0, TIME_TYPE_HHMMSS = 1 } TIME_TYPE;

// Writes the date the library was built as YYYYMMDD or YYMMDD, optionally followed by "_HHMMSS",
// or the time alone (DATE_TYPE_NONE with TIME_TYPE_HHMMSS); any other combination writes nothing.
// The buffer must hold at least 16 bytes; nothing for a null buffer.
void GLB_GetCompileTime(char* pcCompileTimeOut, DATE_TYPE eDateType, TIME_TYPE eTimeType);

namespace qo {

// The same from a given compiler date text ("Mmm dd yyyy", day padded with a blank) and time
// text ("hh:mm:ss"). An unknown month leaves the month digits out; shorter texts write nothing.
void FormatBuildTime(const char* date, const char* time, char* out, DATE_TYPE eDateType,
                     TIME_TYPE eTimeType);

}  // namespace qo
