/* Line reader of the camera description syntax, independent of what the entries mean. */
#ifndef CONFIG_READER_H
#define CONFIG_READER_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest piece read at once, terminator included; a longer line is read in pieces, each
 * handled and numbered as a line of its own (so the lines after it count on from there). */
#define CONFIG_LINE_SIZE 1024
/* Section names are kept to this many characters. */
#define CONFIG_SECTION_MAX 49

/* Called for a section line with key and value NULL, for a code block with key NULL and value
 * the block text (one line break after each line), and for a key line with both. Non-zero
 * accepts the line; zero makes it an error line. The texts are valid for the call only. */
typedef int (*config_handler)(void* user, const char* section, const char* key,
                              const char* value);

/* Reads the next piece of at most size - 1 bytes into buf (terminated), stopping after a line
 * break. Returns the bytes read, or -1 when nothing remains; *ended is set when the piece
 * finishes its line (a line break or the end of the input). */
typedef long (*config_line_source)(char* buf, size_t size, int* ended, void* stream);

/* Result of every reader: 0 when every line was accepted, otherwise the first error line (see
 * velmora_parse_config). */
int parse_config_stream(config_line_source source, void* stream, config_handler handler,
                        void* user);
int parse_config_file(FILE* file, config_handler handler, void* user);
/* -1 when the file cannot be opened. */
int parse_config_path(const char* path, config_handler handler, void* user);
/* text is NUL-terminated. */
int parse_config_string(const char* text, config_handler handler, void* user);

#ifdef __cplusplus
}
#endif

#endif /* CONFIG_READER_H */
