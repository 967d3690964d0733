# Checks README.md and the pages of docs/ against the tree:
# - each code block that shows a file is that file, byte for byte. Such a
#   block follows a line of its own naming the file:
#     <!-- file: examples/minimal_host.c -->
#   With -DUPDATE=ON the blocks are rewritten from the files instead;
# - every VELKOR_ option of CMakeLists.txt is named;
# - every label of the tests in BUILD (when given) has a row in the labels
#   table;
# - every folder of the layout table exists, and every top-level folder has
#   a row;
# - every suite of .ci/suites/ is described;
# - every relative link (and image) reaches a file of the tree, and a link's
#   #heading a heading of the page it names;
# - every script that a command line starts with exists.
#   cmake -DROOT=<source tree> [-DBUILD=<build tree>] [-DUPDATE=ON]
#         -P tests/readme_check.cmake
cmake_minimum_required(VERSION 3.21)
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
file(GLOB pages RELATIVE "${ROOT}" "${ROOT}/docs/*.md")
list(SORT pages)
set(documents README.md ${pages})

set(marker "\n<!-- file: ")
string(LENGTH "${marker}" marker_length)
set(missing "")
set(count 0)
set(everything "")
foreach(document IN LISTS documents)
  file(READ "${ROOT}/${document}" text)
  string(APPEND everything "\n${text}")
  # A marker starts a line; the text's first line counts as one.
  set(rest "\n${text}")
  set(rebuilt "")
  set(differing "")
  while(TRUE)
    string(FIND "${rest}" "${marker}" at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR count "${count} + 1")
    # The marker's line, then the fence line (```lang), then the body up to
    # the closing fence at the start of a line.
    math(EXPR name_at "${at} + ${marker_length}")
    string(SUBSTRING "${rest}" ${name_at} -1 tail)
    string(FIND "${tail}" " -->\n" name_end)
    string(FIND "${tail}" "\n```" fence)
    if(name_end EQUAL -1 OR fence EQUAL -1 OR fence LESS name_end)
      message(FATAL_ERROR "${document}: no code block after a file marker")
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
      message(FATAL_ERROR "${document}: the block of ${name} is not closed")
    endif()
    string(SUBSTRING "${block}" 0 ${body_end} body)
    string(SUBSTRING "${block}" ${body_end} -1 after_body)
    if(NOT EXISTS "${ROOT}/${name}")
      message(FATAL_ERROR "${document} shows ${name}, which does not exist")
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
  # Drop the line break put in front above.
  string(SUBSTRING "${rebuilt}" 1 -1 rebuilt)
  if(UPDATE)
    if(NOT rebuilt STREQUAL text)
      file(WRITE "${ROOT}/${document}" "${rebuilt}")
      message(STATUS "${document}: rewrote the blocks of: ${differing}")
    endif()
  else()
    foreach(name IN LISTS differing)
      list(APPEND missing "${name} as ${document}'s block shows it: rewrite \
the blocks with cmake -DROOT=. -DUPDATE=ON -P tests/readme_check.cmake")
    endforeach()
  endif()
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "no block of README.md or docs/ is marked as a file's")
endif()
if(UPDATE)
  return()
endif()

# require(TEXT WHAT): notes WHAT as missing unless README.md or a page of
# docs/ holds TEXT.
macro(require text what)
  string(FIND "${everything}" "${text}" at)
  if(at EQUAL -1)
    list(APPEND missing "${what}")
  endif()
endmacro()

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

string(REGEX MATCHALL "\n\\| `[^`]+/` \\|" rows "${everything}")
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

# Every script that a line of a page starts (a command to copy) exists.
string(REGEX MATCHALL "\n(bash )?(scripts|\\.ci)/[A-Za-z0-9_./-]+" commands
       "${everything}")
foreach(command IN LISTS commands)
  string(REGEX REPLACE "^\n(bash )?" "" script "${command}")
  if(NOT EXISTS "${ROOT}/${script}")
    list(APPEND missing "the script ${script}, which a command names")
  endif()
endforeach()

# anchors(PATH OUT): the #anchors of the headings of the Markdown file PATH,
# as the docs site makes them (lower case, punctuation dropped, spaces as
# hyphens); fenced blocks hold no headings.
function(anchors path out)
  # One list item a line; brackets and semicolons would upset the list.
  file(READ "${path}" lines)
  string(REGEX REPLACE "[][;]" "" lines "${lines}")
  string(REPLACE "\n" ";" lines "${lines}")
  set(result "")
  set(fenced FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^```")
      if(fenced)
        set(fenced FALSE)
      else()
        set(fenced TRUE)
      endif()
    elseif(NOT fenced AND line MATCHES "^#+ +(.*)$")
      string(TOLOWER "${CMAKE_MATCH_1}" slug)
      string(REGEX REPLACE "[^a-z0-9 _-]" "" slug "${slug}")
      string(STRIP "${slug}" slug)
      string(REGEX REPLACE "[ -]+" "-" slug "${slug}")
      list(APPEND result "${slug}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Every relative link: its file exists, and its #anchor is a heading there.
foreach(document IN LISTS documents)
  file(READ "${ROOT}/${document}" text)
  # Fenced blocks are code, not links: each goes from a fence line to the
  # next one.
  set(prose "")
  set(rest "\n${text}")
  while(TRUE)
    string(FIND "${rest}" "\n```" open)
    if(open EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${open} before)
    string(APPEND prose "${before}")
    math(EXPR open "${open} + 4")
    string(SUBSTRING "${rest}" ${open} -1 rest)
    string(FIND "${rest}" "\n```" close)
    if(close EQUAL -1)
      set(rest "")
      break()
    endif()
    math(EXPR close "${close} + 4")
    string(SUBSTRING "${rest}" ${close} -1 rest)
    string(FIND "${rest}" "\n" line_end)
    if(line_end EQUAL -1)
      set(rest "")
    else()
      string(SUBSTRING "${rest}" ${line_end} -1 rest)
    endif()
  endwhile()
  set(text "${prose}${rest}")
  get_filename_component(folder "${ROOT}/${document}" DIRECTORY)
  # Square brackets would upset CMake's lists: a link's "](" becomes a mark.
  string(REPLACE "](" "<link>" text "${text}")
  string(REGEX REPLACE "[][]" "" text "${text}")
  string(REGEX MATCHALL "<link>[^) ]+\\)" links "${text}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^<link>(.*)\\)$" "\\1" target "${link}")
    if(target MATCHES "^[a-z]+:")
      continue()
    endif()
    set(anchor "")
    if(target MATCHES "^([^#]*)#(.*)$")
      set(target "${CMAKE_MATCH_1}")
      set(anchor "${CMAKE_MATCH_2}")
    endif()
    if(target STREQUAL "")
      set(path "${ROOT}/${document}")
    else()
      get_filename_component(path "${folder}/${target}" ABSOLUTE)
    endif()
    if(NOT EXISTS "${path}")
      list(APPEND missing "${document}'s link to ${target}")
    elseif(NOT anchor STREQUAL "")
      anchors("${path}" headings)
      if(NOT anchor IN_LIST headings)
        list(APPEND missing "${document}'s link to ${target}#${anchor}")
      endif()
    endif()
  endforeach()
endforeach()

if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "README.md and docs/ miss or name wrongly:\n  ${missing}")
endif()
list(LENGTH pages page_count)
message(STATUS "README.md and ${page_count} pages: ${count} blocks equal "
               "their files; options, labels, layout, CI suites and links "
               "match")
