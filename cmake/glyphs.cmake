# velkor_glyphs: the software canvas's glyph font. Natively the system's
# fonts through fontconfig and FreeType; with VELKOR_HEADLESS (and for
# WebAssembly and the Windows batch engine) a table that cmake/bake_glyphs.cpp writes at build time from
# the build machine's font, built with the build machine's compiler.
if(NOT VELKOR_HEADLESS AND NOT WIN32 AND NOT CMAKE_SYSTEM_NAME STREQUAL "WASI")
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  add_library(velkor_glyphs STATIC ${PROJECT_SOURCE_DIR}/display/glyph_font_linux.cpp)
  target_include_directories(velkor_glyphs PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(velkor_glyphs PUBLIC PkgConfig::FREETYPE
                                             PkgConfig::FONTCONFIG)
  return()
endif()

# The build machine's compiler and libraries: the cross toolchain's search
# paths are not for them.
find_program(VELKOR_HOST_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH
             REQUIRED)
find_program(VELKOR_HOST_PKG_CONFIG NAMES pkg-config NO_CMAKE_FIND_ROOT_PATH
             REQUIRED)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR
          --unset=PKG_CONFIG_SYSROOT_DIR --unset=PKG_CONFIG_PATH
          ${VELKOR_HOST_PKG_CONFIG} --cflags --libs freetype2 fontconfig
  OUTPUT_VARIABLE host_font_flags OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE host_font_missing)
if(NOT host_font_missing EQUAL 0)
  message(FATAL_ERROR "baking the glyphs needs the build machine's FreeType "
                      "and fontconfig (libfreetype-dev, libfontconfig-dev)")
endif()
separate_arguments(host_font_flags UNIX_COMMAND "${host_font_flags}")

set(VELKOR_GLYPH_TOOL
    ${CMAKE_CURRENT_BINARY_DIR}/bake_glyphs${CMAKE_HOST_EXECUTABLE_SUFFIX})
set(VELKOR_BAKED_GLYPHS ${CMAKE_CURRENT_BINARY_DIR}/generated/baked_glyphs.inc)
add_custom_command(
  OUTPUT ${VELKOR_BAKED_GLYPHS}
  COMMAND ${CMAKE_COMMAND} -E make_directory
          ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND ${VELKOR_HOST_CXX} -std=c++17 -O1 -Wall -Wextra
          -I${PROJECT_SOURCE_DIR} -o ${VELKOR_GLYPH_TOOL}
          ${PROJECT_SOURCE_DIR}/cmake/bake_glyphs.cpp
          ${PROJECT_SOURCE_DIR}/display/glyph_font_linux.cpp ${host_font_flags}
  COMMAND ${VELKOR_GLYPH_TOOL} ${VELKOR_BAKED_GLYPHS}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/bake_glyphs.cpp
          ${PROJECT_SOURCE_DIR}/display/glyph_font_linux.cpp
          ${PROJECT_SOURCE_DIR}/display/glyph_font.h
          ${PROJECT_SOURCE_DIR}/display/picture.h
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Baking the picture font's glyphs"
  VERBATIM)
add_custom_target(velkor_baked_glyphs DEPENDS ${VELKOR_BAKED_GLYPHS})

add_library(velkor_glyphs STATIC
  ${PROJECT_SOURCE_DIR}/display/glyph_font_baked.cpp ${VELKOR_BAKED_GLYPHS})
target_include_directories(velkor_glyphs PUBLIC ${PROJECT_SOURCE_DIR}
  PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
# Its users open the baked face directly: there is no font to look for.
target_compile_definitions(velkor_glyphs PUBLIC VELKOR_BAKED_GLYPHS)
