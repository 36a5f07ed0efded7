/* The same check compiled as C++11. */
#include "header_check.c"
