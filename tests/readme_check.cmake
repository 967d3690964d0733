# Checks README.md against the tree:
# - each code block that shows a file is that file, byte for byte. Such a
#   block follows a line of its own naming the file:
#     <!-- file: examples/minimal_host.c -->
#   With -DUPDATE=ON the blocks are rewritten from the files instead;
# - every VELKOR_ option of CMakeLists.txt is named;
# - every label of the tests in BUILD (when given) has a row in the labels
#   table;
# - every folder of the layout table exists, and every top-level folder has
#   a row;
# - every suite of .ci/suites/ is described.
#   cmake -DROOT=<source tree> [-DBUILD=<build tree>] [-DUPDATE=ON]
#         -P tests/readme_check.cmake
cmake_minimum_required(VERSION 3.21)
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
set(readme_path "${ROOT}/README.md")
file(READ "${readme_path}" readme)
set(marker "<!-- file: ")
set(rest "${readme}")
set(rebuilt "")
set(differing "")
set(count 0)
while(TRUE)
  string(FIND "${rest}" "${marker}" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR count "${count} + 1")
  # The marker's line, then the fence line (```lang), then the body up to
  # the closing fence at the start of a line.
  string(LENGTH "${marker}" marker_length)
  math(EXPR name_at "${at} + ${marker_length}")
  string(SUBSTRING "${rest}" ${name_at} -1 tail)
  string(FIND "${tail}" " -->\n" name_end)
  string(FIND "${tail}" "\n```" fence)
  if(name_end EQUAL -1 OR fence EQUAL -1 OR fence LESS name_end)
    message(FATAL_ERROR "README.md: no code block after marker ${count}")
  endif()
  string(SUBSTRING "${tail}" 0 ${name_end} name)
  math(EXPR after_fence "${fence} + 4")
  string(SUBSTRING "${tail}" ${after_fence} -1 block)
  string(FIND "${block}" "\n" body_start)
  math(EXPR body_start "${body_start} + 1")
  string(SUBSTRING "${block}" ${body_start} -1 block)
  # The closing fence starts a line (the body's first line counts as one).
  string(FIND "\n${block}" "\n```" body_end)
  if(body_end EQUAL -1)
    message(FATAL_ERROR "README.md: the block of ${name} is not closed")
  endif()
  string(SUBSTRING "${block}" 0 ${body_end} body)
  string(SUBSTRING "${block}" ${body_end} -1 after_body)
  if(NOT EXISTS "${ROOT}/${name}")
    message(FATAL_ERROR "README.md shows ${name}, which does not exist")
  endif()
  file(READ "${ROOT}/${name}" content)
  if(NOT body STREQUAL content)
    list(APPEND differing "${name}")
  endif()
  # What comes before the body stays; the body becomes the file.
  string(LENGTH "${rest}" rest_length)
  string(LENGTH "${block}" block_length)
  math(EXPR kept "${rest_length} - ${block_length}")
  string(SUBSTRING "${rest}" 0 ${kept} head)
  string(APPEND rebuilt "${head}${content}")
  set(rest "${after_body}")
endwhile()
string(APPEND rebuilt "${rest}")

if(count EQUAL 0)
  message(FATAL_ERROR "README.md has no block marked as a file's")
endif()
if(UPDATE)
  if(NOT rebuilt STREQUAL readme)
    file(WRITE "${readme_path}" "${rebuilt}")
    message(STATUS "rewrote the blocks of: ${differing}")
  endif()
  return()
endif()

set(missing "")
# require(TEXT WHAT): notes WHAT as missing unless README.md holds TEXT.
macro(require text what)
  string(FIND "${readme}" "${text}" at)
  if(at EQUAL -1)
    list(APPEND missing "${what}")
  endif()
endmacro()

foreach(name IN LISTS differing)
  list(APPEND missing "${name} as its block shows it: rewrite the blocks with
    cmake -DROOT=. -DUPDATE=ON -P tests/readme_check.cmake")
endforeach()
file(STRINGS "${ROOT}/CMakeLists.txt" options REGEX "^option\\(VELKOR_")
foreach(line IN LISTS options)
  string(REGEX MATCH "VELKOR_[A-Z0-9_]+" name "${line}")
  require("`${name}`" "the option ${name}")
endforeach()

if(BUILD)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${BUILD}"
                          --print-labels
                  OUTPUT_VARIABLE printed RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest --print-labels failed in ${BUILD}")
  endif()
  string(REGEX MATCHALL "\n  [^\n]+" labels "${printed}")
  foreach(label IN LISTS labels)
    string(STRIP "${label}" label)
    require("| `${label}` |" "the label ${label}")
  endforeach()
endif()

string(REGEX MATCHALL "\n\\| `[^`]+/` \\|" rows "${readme}")
foreach(row IN LISTS rows)
  string(REGEX REPLACE ".*`([^`]+)/`.*" "\\1" folder "${row}")
  if(NOT IS_DIRECTORY "${ROOT}/${folder}")
    list(APPEND missing "the folder ${folder}/ of the layout table")
  endif()
endforeach()
# The top-level folders: those git tracks files in, else (no git, as in a
# source archive) those the top-level CMakeLists.txt adds.
find_program(GIT git)
set(status 1)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${ROOT}" ls-files
                  OUTPUT_VARIABLE tracked RESULT_VARIABLE status
                  ERROR_QUIET)
endif()
if(status EQUAL 0)
  string(REPLACE "\n" ";" tracked "${tracked}")
  list(FILTER tracked INCLUDE REGEX "/")
  list(TRANSFORM tracked REPLACE "/.*" "/" OUTPUT_VARIABLE folders)
else()
  file(STRINGS "${ROOT}/CMakeLists.txt" folders REGEX "add_subdirectory\\(")
  list(TRANSFORM folders REPLACE ".*add_subdirectory\\(([^) ]+).*" "\\1/")
endif()
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  require("| `${folder}` |" "a layout row for ${folder}")
endforeach()

file(GLOB suites RELATIVE "${ROOT}/.ci/suites" "${ROOT}/.ci/suites/*.sh")
foreach(suite IN LISTS suites)
  string(REGEX REPLACE "\\.sh$" "" suite "${suite}")
  require("`${suite}`:" "the CI suite ${suite} in the CI section")
endforeach()

if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "README.md misses or names wrongly:\n  ${missing}")
endif()
message(STATUS "README.md: ${count} blocks equal their files; options, "
               "labels, layout and CI suites match")
