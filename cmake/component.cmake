# olink_component(<name> DEPS <targets...> [WINE_LOCK <resources...>])
# One static library olink_<name> from src/<name>/*.cpp; files ending in _test.cpp
# form the test executable olink_<name>_test. Sources ending in _linux.cpp or
# _windows.cpp are taken only on that system. On Windows the tests of every component
# given the same WINE_LOCK resource run one at a time: under Wine they share one
# prefix, so one registry and one credential store.
function(olink_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;WINE_LOCK" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(sources "")
  set(tests "")
  foreach(file ${all_sources})
    if(file MATCHES "_windows(_test)?\\.cpp$" AND NOT WIN32)
      continue()
    endif()
    if(file MATCHES "_linux(_test)?\\.cpp$" AND NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
      continue()
    endif()
    if(file MATCHES "/main\\.cpp$")
      continue()
    endif()
    if(file MATCHES "_test\\.cpp$")
      list(APPEND tests ${file})
    else()
      list(APPEND sources ${file})
    endif()
  endforeach()

  add_library(olink_${name} STATIC ${sources})
  target_include_directories(olink_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(olink_${name} PUBLIC ${ARG_DEPS})

  if(tests)
    add_executable(olink_${name}_test ${tests})
    target_link_libraries(olink_${name}_test PRIVATE olink_${name} olink_testing ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    # Listing the tests under Wine may first wait for Wine to make its prefix.
    gtest_discover_tests(olink_${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)
    if(WIN32 AND ARG_WINE_LOCK)
      olink_wine_locks(olink_${name}_test ${ARG_WINE_LOCK})
    endif()
  endif()
endfunction()

# olink_wine_locks(<test target> <resources...>)
# The tests gtest_discover_tests lists for the target run one at a time with every
# other test holding one of the resources. Set once they are listed: handed to
# gtest_discover_tests, a list of resources would come through as words of their own,
# and all but the first would be lost.
function(olink_wine_locks target)
  set(locks ${CMAKE_CURRENT_BINARY_DIR}/${target}_locks.cmake)
  file(WRITE ${locks} "if(${target}_TESTS)\n"
                      "  set_tests_properties(\${${target}_TESTS} PROPERTIES RESOURCE_LOCK \"${ARGN}\")\n"
                      "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${locks})
endfunction()

# Builds the files named in FILES (relative to BASE) into a generated source that defines
# `<NAMESPACE>::embedded_files()` (name to bytes); the source's path goes to OUT_VAR.
function(olink_embed_files OUT_VAR)
  cmake_parse_arguments(EMBED "" "NAMESPACE;BASE;NAME" "FILES" ${ARGN})
  list(TRANSFORM EMBED_FILES PREPEND "${EMBED_BASE}/" OUTPUT_VARIABLE paths)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${EMBED_NAME}_files.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DBASE=${EMBED_BASE}" "-DFILES=${EMBED_FILES}" "-DNAMESPACE=${EMBED_NAMESPACE}"
            "-DOUT=${out}" -P "${PROJECT_SOURCE_DIR}/cmake/embed.cmake"
    DEPENDS ${paths} "${PROJECT_SOURCE_DIR}/cmake/embed.cmake"
    COMMENT "Embedding ${EMBED_NAME}"
    VERBATIM)
  set(${OUT_VAR} "${out}" PARENT_SCOPE)
endfunction()
