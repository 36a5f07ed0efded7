/* The interpreter's main program, built with the sanitizer of the build so that the Python tests
   run in a process whose sanitizer runtime starts first (tests/CMakeLists.txt). */
#include <Python.h>

int main(int argc, char** argv) { return Py_BytesMain(argc, argv); }
