# Public headers of the deliverables.
add_library(qo_public INTERFACE)
target_include_directories(qo_public INTERFACE ${PROJECT_SOURCE_DIR}/include)

# qo_subsystem(NAME [OUTSIDE_LIBQO4C] [LINKS lib...]): every .cpp in the calling folder and its
# direct subfolders, compiled once as the object library NAME_obj; the static library NAME (for
# tests and benchmarks) and the shared libqo4c are both made of those objects. OUTSIDE_LIBQO4C keeps the objects out of libqo4c
# (the camera driver, which goes into the Python module). Sources are globbed, so adding a file
# needs no edit.
# LINKS names only libraries of lower layers (scripts/check_layers.sh), so the graph has no cycle.
function(qo_subsystem name)
  cmake_parse_arguments(ARG "OUTSIDE_LIBQO4C" "" "LINKS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name}_obj OBJECT ${srcs})
  foreach(t ${name}_obj)
    target_include_directories(${t} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
    target_include_directories(${t} SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(${t} PUBLIC qo_public OpenMP::OpenMP_CXX)
  endforeach()
  add_library(${name} STATIC $<TARGET_OBJECTS:${name}_obj>)
  target_link_libraries(${name} PUBLIC ${name}_obj ${ARG_LINKS})
  if(NOT ARG_OUTSIDE_LIBQO4C)
    set_property(GLOBAL APPEND PROPERTY QO_LIBQO4C_OBJECTS $<TARGET_OBJECTS:${name}_obj>)
  endif()
endfunction()
