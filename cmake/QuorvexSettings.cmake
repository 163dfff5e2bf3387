# The settings every build of this tree shares: the program's, the simulator's on its own and the
# fuzz targets'. Included once at the top of each.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_AUTOMOC ON)

option(QUORVEX_WERROR "Treat compiler warnings as errors" OFF)

# Every target of ours links this for its warnings (and, with MSVC, for reading the sources as
# UTF-8, which GCC and Clang do anyway).
if(NOT TARGET quorvex_warnings)
  add_library(quorvex_warnings INTERFACE)
  if(MSVC)
    target_compile_options(quorvex_warnings INTERFACE
      /W4 /utf-8 /permissive-
      $<$<BOOL:${QUORVEX_WERROR}>:/WX>)
  else()
    target_compile_options(quorvex_warnings INTERFACE
      -Wall -Wextra -Wpedantic
      $<$<BOOL:${QUORVEX_WERROR}>:-Werror>)
    # GCC 12 at -O3 (the Windows cross build's Release) takes `"text" + std::string` for an
    # overlapping copy of 2^63 bytes inside libstdc++ (GCC bug 105329): a false warning, kept off
    # there rather than rewriting every such sum.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(quorvex_warnings INTERFACE -Wno-restrict)
    endif()
  endif()
endif()
