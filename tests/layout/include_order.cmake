# Checks that every component includes only the components to its left, and no other
# component's private headers (detail.h, internal.h). Run as
#   cmake -DROOT=<source dir> -P include_order.cmake
# The order is the one the layout fixes: data flows left to right.
cmake_minimum_required(VERSION 3.25)

set(order core platform network config keys audit screen awake strings tools approval session
          index check policy relay live pairing bridge update install service presence desktop app)
# Test helpers: any test, benchmark or the dev service may use them.
set(helpers testing)

file(GLOB_RECURSE files RELATIVE ${ROOT}
     ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/devservice/*.h ${ROOT}/devservice/*.cpp
     ${ROOT}/tests/*.h ${ROOT}/tests/*.cpp ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp)

set(faults "")
foreach(file IN LISTS files)
  # The including side: a component under src/, or an outsider (dev service, tests,
  # benchmarks) that may use any component's public headers.
  set(own "")
  set(own_rank 1000)
  if(file MATCHES "^src/([a-z_]+)/")
    set(own ${CMAKE_MATCH_1})
    if(own IN_LIST helpers)
      continue()
    endif()
    list(FIND order ${own} own_rank)
    if(own_rank EQUAL -1)
      string(APPEND faults "\n  ${file}: component \"${own}\" is not in the order")
      continue()
    endif()
  endif()
  file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"([a-z_]+)/([^\"]+)\"" _ "${line}")
    set(other ${CMAKE_MATCH_1})
    set(header ${CMAKE_MATCH_2})
    if(other STREQUAL own OR other IN_LIST helpers)
      continue()
    endif()
    if(header MATCHES "(^|/)(detail|internal)\\.h$")
      string(APPEND faults "\n  ${file}: private header ${other}/${header}")
      continue()
    endif()
    list(FIND order ${other} other_rank)
    if(other_rank EQUAL -1)
      continue()  # a generated or build folder, not a component
    endif()
    if(NOT other_rank LESS own_rank)
      string(APPEND faults "\n  ${file}: ${other} is not to the left of ${own}")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "includes against the component order:${faults}")
endif()
list(LENGTH files count)
message(STATUS "include order holds in ${count} files")
