#include "config_reader.h"

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

static const char kCodeBlockStart[] = "======CODE_BLOCK_START======";
static const char kCodeBlockEnd[] = "======CODE_BLOCK_END======";
/* Initial block size and the slack added whenever it grows. */
enum { kBlockSlack = 100 };

typedef struct Reader {
    config_line_source source;
    void* stream;
    char line[CONFIG_LINE_SIZE];
    long length;     /* bytes of the current piece */
    int lineno;      /* number of the current piece: every piece counts as a line */
    int startsLine;  /* the current piece begins its line */
    int endsLine;    /* the current piece finishes its line */
    int nextStarts;  /* the piece after this one begins a new line */
} Reader;

/* Next piece into r->line; 0 at the end of the input. */
static int NextPiece(Reader* r) {
    int ended = 0;
    r->length = r->source(r->line, sizeof r->line, &ended, r->stream);
    if (r->length < 0) return 0;
    r->startsLine = r->nextStarts;
    r->endsLine = ended;
    r->nextStarts = ended;
    r->lineno++;
    return 1;
}

static char* SkipSpace(char* s) {
    while (*s && isspace((unsigned char)*s)) s++;
    return s;
}

/* Strips trailing white space of s in place; returns s. */
static char* StripEnd(char* s) {
    size_t n = strlen(s);
    while (n > 0 && isspace((unsigned char)s[n - 1])) s[--n] = '\0';
    return s;
}

/* First character of s that is in chars, or the start of an inline comment (';' or "//" after
 * white space), or the terminator. chars NULL looks for the comment only. */
static char* FindCharsOrComment(char* s, const char* chars) {
    int wasSpace = 0;
    for (; *s; s++) {
        if (chars && strchr(chars, *s)) break;
        if (wasSpace && (*s == ';' || (s[0] == '/' && s[1] == '/'))) break;
        wasSpace = isspace((unsigned char)*s);
    }
    return s;
}

static int IsComment(const char* s) { return *s == ';' || *s == '#' || (s[0] == '/' && s[1] == '/'); }

/* A header line that a code block treats as its interruption: '[' and a closing ']'. */
static int IsSectionLine(char* s) { return *s == '[' && *FindCharsOrComment(s + 1, "]") == ']'; }

typedef struct Block {
    char* text;
    size_t length;
    size_t capacity;
    int failed; /* out of memory: the block is read to its end but not handed over */
} Block;

static void BlockAppend(Block* b, const char* s, size_t n) {
    if (b->failed) return;
    if (n > SIZE_MAX - kBlockSlack - b->length - 1) {
        b->failed = 1;
        return;
    }
    size_t needed = b->length + n + 1;
    if (needed > b->capacity) {
        char* grown = realloc(b->text, needed + kBlockSlack);
        if (!grown) {
            b->failed = 1;
            return;
        }
        b->text = grown;
        b->capacity = needed + kBlockSlack;
    }
    memcpy(b->text + b->length, s, n);
    b->length += n;
    b->text[b->length] = '\0';
}

/* Reads a code block after its start line up to its end line. Returns the error line it
 * causes (0 for none); *replace tells that the error overrides one recorded earlier (a block
 * cut short), as opposed to a refusal recorded only when it is the first. */
static int ReadCodeBlock(Reader* r, const char* section, config_handler handler, void* user,
                         int* replace) {
    Block b = {malloc(kBlockSlack), 0, kBlockSlack, 0};
    if (b.text) b.text[0] = '\0'; else b.failed = 1;
    size_t lineStart = 0; /* where the current physical line begins in the block */
    int result = 0;
    *replace = 1;
    for (;;) {
        if (!NextPiece(r)) {
            result = r->lineno; /* the input ended inside the block */
            break;
        }
        if (r->startsLine) lineStart = b.length;
        if (r->startsLine && r->endsLine) {
            char* line = StripEnd(r->line);
            char* text = SkipSpace(line);
            if (strcasecmp(text, kCodeBlockEnd) == 0) {
                if (b.failed || !handler(user, section, NULL, b.text)) result = r->lineno;
                *replace = 0;
                break;
            }
            if (IsSectionLine(text)) {
                result = r->lineno;
                break;
            }
            BlockAppend(&b, line, strlen(line));
            BlockAppend(&b, "\n", 1);
            continue;
        }
        /* A line longer than one piece is kept whole in the block: its pieces are joined and
         * only the end of the whole line is stripped. */
        BlockAppend(&b, r->line, strlen(r->line));
        if (r->endsLine && !b.failed) {
            while (b.length > lineStart && isspace((unsigned char)b.text[b.length - 1])) b.length--;
            b.text[b.length] = '\0';
            BlockAppend(&b, "\n", 1);
        }
    }
    free(b.text);
    return result;
}

int parse_config_stream(config_line_source source, void* stream, config_handler handler,
                        void* user) {
    Reader r;
    memset(&r, 0, sizeof r);
    r.source = source;
    r.stream = stream;
    r.nextStarts = 1;
    char section[CONFIG_SECTION_MAX + 1] = "";
    int error = 0;
    int first = 1;

    while (NextPiece(&r)) {
        char* start = r.line;
        if (first && r.length >= 3 && (unsigned char)start[0] == 0xEF &&
            (unsigned char)start[1] == 0xBB && (unsigned char)start[2] == 0xBF) {
            start += 3;
        }
        first = 0;
        start = SkipSpace(StripEnd(start));
        if (*start == '\0' || IsComment(start)) continue;

        int ok = 1;
        if (*start == '[') {
            char* end = FindCharsOrComment(start + 1, "]");
            while (*end == ']' && end[1] == '[') {
                end[0] = '|';
                end[1] = '|';
                end = FindCharsOrComment(end + 2, "]");
            }
            if (*end == ']') {
                *end = '\0';
                strncpy(section, start + 1, CONFIG_SECTION_MAX);
                section[CONFIG_SECTION_MAX] = '\0';
                ok = handler(user, section, NULL, NULL);
            } else {
                ok = 0;
            }
        } else if (strcasecmp(start, kCodeBlockStart) == 0) {
            int replace = 0;
            int blockError = ReadCodeBlock(&r, section, handler, user, &replace);
            if (blockError && (replace || !error)) error = blockError;
            continue;
        } else {
            char* end = FindCharsOrComment(start, "=:");
            if (*end == '=' || *end == ':') {
                *end = '\0';
                char* key = StripEnd(start);
                char* value = end + 1;
                *FindCharsOrComment(value, NULL) = '\0';
                value = StripEnd(SkipSpace(value));
                ok = handler(user, section, key, value);
            } else {
                ok = 0;
            }
        }
        if (!ok && !error) error = r.lineno;
    }
    return error;
}

static long FileSource(char* buf, size_t size, int* ended, void* stream) {
    FILE* file = stream;
    size_t n = 0;
    *ended = 0;
    while (n + 1 < size) {
        int c = getc(file);
        if (c == EOF) {
            if (n == 0) return -1;
            *ended = 1;
            break;
        }
        buf[n++] = (char)c;
        if (c == '\n') {
            *ended = 1;
            break;
        }
    }
    buf[n] = '\0';
    return (long)n;
}

typedef struct StringStream {
    const char* next;
    size_t left;
} StringStream;

static long StringSource(char* buf, size_t size, int* ended, void* stream) {
    StringStream* s = stream;
    if (s->left == 0) return -1;
    size_t n = 0;
    *ended = 0;
    while (n + 1 < size && n < s->left) {
        char c = s->next[n];
        buf[n++] = c;
        if (c == '\n') {
            *ended = 1;
            break;
        }
    }
    s->next += n;
    s->left -= n;
    if (s->left == 0) *ended = 1;
    buf[n] = '\0';
    return (long)n;
}

int parse_config_file(FILE* file, config_handler handler, void* user) {
    return parse_config_stream(FileSource, file, handler, user);
}

int parse_config_path(const char* path, config_handler handler, void* user) {
    if (!path) return -1;
    FILE* file = fopen(path, "r");
    if (!file) return -1;
    int result = parse_config_file(file, handler, user);
    fclose(file);
    return result;
}

int parse_config_string(const char* text, config_handler handler, void* user) {
    StringStream s = {text, text ? strlen(text) : 0};
    return parse_config_stream(StringSource, &s, handler, user);
}
