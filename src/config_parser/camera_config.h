/* Files the entries of a camera description into a CameraConfig record. */
#ifndef CAMERA_CONFIG_H
#define CAMERA_CONFIG_H

#include <stdint.h>

#include "velmora_config_parser.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Section ids; a register command's id is its section's id or'ed with the command. */
#define CONFIG_SECTION_CAMERA 0x01000000u
#define CONFIG_SECTION_CONTROL 0x04000000u
/* Register arrays start with this many entries and grow by as many again. */
#define CONFIG_REGISTER_CHUNK 100u

/* config_handler over a CameraConfig (user). Refuses (0) without a record or when memory runs
 * out; unknown sections and keys are accepted and ignored. */
int camera_config_handler(void* user, const char* section, const char* key, const char* value);

/* Numbers of the description: leading white space passed over, "0x"/"0X" followed by at least
 * one more character reads hexadecimal, anything else decimal (a leading 0 is not octal). */
int64_t config_parse_number(const char* text);

/* Splits text at every ',' and reads the first max pieces as numbers into values; the rest are
 * dropped. An empty piece counts and reads 0 (so "640,,480" is three pieces, and a text without
 * a comma, even an empty one, is one). Returns how many were stored. */
unsigned config_parse_list(const char* text, int32_t* values, unsigned max);

/* Diagnostic dumps of a record (stderr, and stdout for register values). */
void print_camera_config(const CameraConfig* config);
void print_controls(const CameraConfig* config);
void print_registers(const CameraConfig* config);

#ifdef __cplusplus
}
#endif

#endif /* CAMERA_CONFIG_H */
