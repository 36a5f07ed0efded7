/* Camera description files of the USB evaluation kit, read into a CameraConfig record.
 *
 * The file is INI-like: [sections] (a header [a][b] names the section "a||b"), KEY = VALUE or
 * KEY : VALUE lines, comments starting with ';', '#' or "//" (inline only after white space),
 * and multi-line code blocks between "======CODE_BLOCK_START======" and
 * "======CODE_BLOCK_END======" lines. Camera, control, board and register sections are filed
 * into the record; other sections are ignored. */
#ifndef VELMORA_CONFIG_PARSER_H
#define VELMORA_CONFIG_PARSER_H

#include <stdint.h>

#if defined(__GNUC__)
#define VELMORA_CONFIG_API __attribute__((visibility("default")))
#else
#define VELMORA_CONFIG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VELMORA_REGISTER_VALUES 16

/* One command of a board or register section. id is the section id or'ed with the command
 * (1 "REG", 2 "VRCMD", 3 "DELAY"); values are the pieces of the value split at every ',' (an
 * empty piece reads 0: "0x3000,,0x12" gives three), and pieces beyond VELMORA_REGISTER_VALUES
 * are dropped. */
typedef struct RegisterCommand {
    uint32_t id;
    int32_t values[VELMORA_REGISTER_VALUES];
    uint8_t count;
} RegisterCommand;

/* One [control parameter] section. Fields no key set stay 0; code is the text of the
 * section's code block (malloc'ed) or NULL. */
typedef struct ControlEntry {
    int64_t minValue;
    int64_t maxValue;
    int32_t step;
    int64_t defValue;
    char ctrlName[128];
    char funcName[128];
    char* code;
} ControlEntry;

typedef struct CameraConfig {
    int32_t cfgMode;
    char typeName[50]; /* not terminated when the TYPE value has 50 characters or more */
    int32_t width;
    int32_t height;
    uint8_t bitWidth;
    uint16_t pixelFormat;
    uint8_t i2cMode;
    uint16_t i2cAddr;
    int32_t transLvl;
    RegisterCommand* registers; /* malloc'ed, registerCount entries */
    uint32_t registerCount;
    ControlEntry* controls; /* malloc'ed, controlCount entries */
    uint32_t controlCount;
} CameraConfig;

/* Reads the file at path into *config, which must start zero-filled (counts 0, no arrays).
 * Returns 0 when every line was accepted, -1 when the file cannot be opened, otherwise the
 * number of the first line that could not be read (a code block cut short by a section line or
 * the end of the file reports that line). Lines longer than 1023 bytes are read, and numbered,
 * as several lines of up to 1023 bytes each. Reading goes on to the end either way, so the record
 * holds everything that could be read. Afterwards the caller owns config->registers,
 * config->controls and every controls[i].code, and releases each with free(). */
VELMORA_CONFIG_API int velmora_parse_config(const char* path, CameraConfig* config);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_CONFIG_PARSER_H */
