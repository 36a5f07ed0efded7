/*
 * Files what the line reader reports into a CameraConfig. velmora_parse_config runs the reader
 * with camera_config_handler as its callback; the handler looks up the section's id and passes the
 * entry on to the camera, control or register code. Line order matters for controls: a section
 * line opens an entry, and the lines after it fill the newest one. Both arrays belong to the
 * record and grow by realloc, so a record must come in with null or heap pointers and matching
 * counts, such as all zero.
 */
#include "camera_config.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "config_reader.h"

typedef struct SectionId {
    const char* name;
    uint32_t id;
} SectionId;

/* Names are compared whole. The reader joins header parts with "||", so [board
   parameter][dev3][inf2] arrives as "board parameter||dev3||inf2". The low 16 bits of each id are
   zero, leaving room for a command number, and id 0 is kept for unknown sections. */
static const SectionId kSections[] = {
    {"camera parameter", CONFIG_SECTION_CAMERA},
    {"control parameter", CONFIG_SECTION_CONTROL},
    {"board parameter", 0x02000000u},
    {"board parameter||dev2", 0x02020000u},
    {"board parameter||dev3||inf2", 0x02040000u},
    {"board parameter||dev3||inf3", 0x02030000u},
    {"register parameter", 0x03000000u},
    {"register parameter||dev3||inf2", 0x03040000u},
    {"register parameter||dev3||inf3", 0x03030000u},
};

typedef struct CommandId {
    const char* key;
    uint32_t id;
} CommandId;

static const CommandId kCommands[] = {{"REG", 1}, {"VRCMD", 2}, {"DELAY", 3}};

static uint32_t SectionIdOf(const char* section) {
    for (size_t i = 0; i < sizeof kSections / sizeof kSections[0]; i++) {
        if (strcmp(section, kSections[i].name) == 0) return kSections[i].id;
    }
    return 0;
}

int64_t config_parse_number(const char* text) {
    while (isspace((unsigned char)*text)) text++;
    /* A bare "0x" stays decimal and reads 0, and so does "-0x10", because the prefix is looked for
       at the first character only. */
    int hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2] != '\0';
    return (int64_t)strtoll(text, NULL, hex ? 16 : 10);
}

/* 32-bit fields take the low 32 bits, so 0xFFFFFFFF reads as -1. */
static int32_t ParseInt32(const char* text) { return (int32_t)(uint32_t)config_parse_number(text); }

unsigned config_parse_list(const char* text, int32_t* values, unsigned max) {
    unsigned count = 0;
    while (count < max) {
        values[count++] = ParseInt32(text); /* the number ends at the ',' */
        /* For "640,,480" the second round starts at ",480": no digits give 0, and the comma found
           at once leads on to "480". */
        const char* comma = strchr(text, ',');
        if (!comma) break;
        text = comma + 1;
    }
    return count;
}

/* Copies at most size - 1 characters and terminates. */
static void CopyName(char* to, size_t size, const char* from) {
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}

static int SetCameraKey(CameraConfig* c, const char* key, const char* value) {
    int32_t list[VELMORA_REGISTER_VALUES];
    if (strcmp(key, "CFG_MODE") == 0) {
        c->cfgMode = ParseInt32(value);
    } else if (strcmp(key, "TYPE") == 0) {
        /* At most the field's 50 characters, without room for a terminator when that long. */
        size_t n = strnlen(value, sizeof c->typeName);
        /* Clearing first keeps the tail of a longer earlier TYPE from showing behind a shorter
           one. */
        memset(c->typeName, 0, sizeof c->typeName);
        memcpy(c->typeName, value, n);
    } else if (strcmp(key, "SIZE") == 0) {
        if (config_parse_list(value, list, VELMORA_REGISTER_VALUES) == 2) {
            c->width = list[0];
            c->height = list[1];
        }
    } else if (strcmp(key, "BIT_WIDTH") == 0) {
        c->bitWidth = (uint8_t)ParseInt32(value);
    } else if (strcmp(key, "FORMAT") == 0) {
        unsigned n = config_parse_list(value, list, VELMORA_REGISTER_VALUES);
        /* The first number is the high byte: "0x2B" stores 0x2B00 and "0x2B,0x10" stores 0x2B10. */
        if (n == 1) c->pixelFormat = (uint16_t)((uint32_t)list[0] << 8);
        if (n == 2) c->pixelFormat = (uint16_t)(((uint32_t)list[0] << 8) | (uint32_t)list[1]);
    } else if (strcmp(key, "I2C_MODE") == 0) {
        c->i2cMode = (uint8_t)ParseInt32(value);
    } else if (strcmp(key, "I2C_ADDR") == 0) {
        c->i2cAddr = (uint16_t)ParseInt32(value);
    } else if (strcmp(key, "TRANS_LVL") == 0) {
        c->transLvl = ParseInt32(value);
    }
    return 1;
}

static int AppendControl(CameraConfig* c) {
    if (c->controlCount == UINT32_MAX) return 0;
    size_t n = (size_t)c->controlCount + 1;
    if (n > SIZE_MAX / sizeof(ControlEntry)) return 0;
    ControlEntry* grown = realloc(c->controls, n * sizeof(ControlEntry));
    /* A failed realloc leaves the old array alive and still owned by the record, so pointer and
       count stay untouched. */
    if (!grown) return 0;
    c->controls = grown;
    /* Zeroing makes code NULL, which the free in SetControlKey relies on. */
    memset(&grown[n - 1], 0, sizeof(ControlEntry));
    c->controlCount = (uint32_t)n;
    return 1;
}

static int SetControlKey(CameraConfig* c, const char* key, const char* value) {
    if (c->controlCount == 0) return 1; /* only reachable by a caller without a section line */
    ControlEntry* e = &c->controls[c->controlCount - 1];
    if (!key) {
        /* The reader's text is valid for the call only, so the record keeps its own copy. Copying
           before the free leaves the earlier block in place when memory runs out. */
        char* code = strdup(value);
        if (!code) return 0;
        free(e->code);
        e->code = code;
    } else if (strcmp(key, "MIN_VALUE") == 0) {
        e->minValue = config_parse_number(value);
    } else if (strcmp(key, "MAX_VALUE") == 0) {
        e->maxValue = config_parse_number(value);
    } else if (strcmp(key, "STEP") == 0) {
        e->step = ParseInt32(value);
    } else if (strcmp(key, "DEF") == 0) {
        e->defValue = config_parse_number(value);
    } else if (strcmp(key, "CTRL_NAME") == 0) {
        CopyName(e->ctrlName, sizeof e->ctrlName, value);
    } else if (strcmp(key, "FUNC_NAME") == 0) {
        CopyName(e->funcName, sizeof e->funcName, value);
    }
    return 1;
}

/* The array holds CONFIG_REGISTER_CHUNK entries after the first command and is enlarged to
 * count + CONFIG_REGISTER_CHUNK + 1 entries whenever the count reaches a multiple of the chunk,
 * before the entry at that index is written. */
static int AppendRegister(CameraConfig* c, uint32_t id, const char* value) {
    uint32_t n = c->registerCount;
    if (n == UINT32_MAX) return 0;
    if (n % CONFIG_REGISTER_CHUNK == 0) {
        /* With a chunk of 100, index 0 allocates 100 entries, index 100 enlarges to 201 and index
           200 to 301. */
        size_t capacity = n == 0 ? CONFIG_REGISTER_CHUNK : (size_t)n + CONFIG_REGISTER_CHUNK + 1;
        if (capacity > SIZE_MAX / sizeof(RegisterCommand)) return 0;
        RegisterCommand* grown = realloc(c->registers, capacity * sizeof(RegisterCommand));
        if (!grown) return 0;
        c->registers = grown;
    }
    RegisterCommand* r = &c->registers[n];
    memset(r, 0, sizeof *r);
    r->id = id;
    r->count = (uint8_t)config_parse_list(value, r->values, VELMORA_REGISTER_VALUES);
    c->registerCount = n + 1;
    return 1;
}

static int SetRegisterKey(CameraConfig* c, uint32_t sectionId, const char* key, const char* value) {
    if (!key) return 1; /* a code block means nothing here */
    for (size_t i = 0; i < sizeof kCommands / sizeof kCommands[0]; i++) {
        /* DELAY under "board parameter||dev3||inf2" becomes 0x02040000 | 3 = 0x02040003. */
        if (strcmp(key, kCommands[i].key) == 0) return AppendRegister(c, sectionId | kCommands[i].id, value);
    }
    return 1;
}

int camera_config_handler(void* user, const char* section, const char* key, const char* value) {
    CameraConfig* c = user;
    if (!c) return 0;
    uint32_t id = SectionIdOf(section);
    if (id == 0) return 1;
    /* Each control header adds an entry, even when the same header came before; other sections
       need no setup. */
    if (!key && !value) return id == CONFIG_SECTION_CONTROL ? AppendControl(c) : 1;
    if (id == CONFIG_SECTION_CAMERA) return key ? SetCameraKey(c, key, value) : 1;
    if (id == CONFIG_SECTION_CONTROL) return SetControlKey(c, key, value);
    return SetRegisterKey(c, id, key, value);
}

/* Reading goes on after a refused line, so a non-zero result can come with a partly filled record;
   -1 means the file was not opened and the record is untouched. */
int velmora_parse_config(const char* path, CameraConfig* config) {
    return parse_config_path(path, camera_config_handler, config);
}
