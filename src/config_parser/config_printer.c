/* Diagnostic dumps of a parsed record, for a developer reading a description by hand. */
#include <inttypes.h>
#include <stdio.h>

#include "camera_config.h"

void print_camera_config(const CameraConfig* c) {
    fprintf(stderr, "CFG_MODE : %d\n", c->cfgMode);
    /* typeName is not terminated when it fills its 50 characters. */
    fprintf(stderr, "TYPE     : %.*s\n", (int)sizeof c->typeName, c->typeName);
    fprintf(stderr, "WIDTH    : %d\n", c->width);
    fprintf(stderr, "HEIGHT   : %d\n", c->height);
    fprintf(stderr, "BIT_WIDTH: %d\n", c->bitWidth);
    fprintf(stderr, "FORMAT   : 0x%02X\n", c->pixelFormat);
    fprintf(stderr, "I2C_MODE : %d\n", c->i2cMode);
    fprintf(stderr, "I2C_ADDR : %d\n", c->i2cAddr);
    fprintf(stderr, "TRANS_LVL: %d\n", c->transLvl);
}

void print_controls(const CameraConfig* c) {
    for (uint32_t i = 0; i < c->controlCount; i++) {
        const ControlEntry* e = &c->controls[i];
        fprintf(stderr, "MIN_VALUE  = %" PRId64 "\n", e->minValue);
        fprintf(stderr, "MAX_VALUE  = %" PRId64 "\n", e->maxValue);
        fprintf(stderr, "STEP       = %d\n", e->step);
        fprintf(stderr, "DEF        = %" PRId64 "\n", e->defValue);
        fprintf(stderr, "CTRL_NAME\t= %s\n", e->ctrlName);
        fprintf(stderr, "FUNC_NAME\t= %s\n", e->funcName);
        if (e->code) fprintf(stderr, "%s\n", e->code);
    }
}

void print_registers(const CameraConfig* c) {
    uint32_t group = 0; /* no section id has zero upper bits, so the first command prints it */
    for (uint32_t i = 0; i < c->registerCount; i++) {
        const RegisterCommand* r = &c->registers[i];
        if (r->id >> 16 != group) {
            group = r->id >> 16;
            fprintf(stderr, "[0x%04X]\n", (unsigned)group);
        }
        for (unsigned v = 0; v < r->count && v < VELMORA_REGISTER_VALUES; v++) {
            printf("0x%04X ", (unsigned)r->values[v]);
        }
        printf("\n");
    }
}
