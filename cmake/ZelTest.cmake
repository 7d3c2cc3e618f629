# GoogleTest from Debian's sources, built with this build's compiler and flags.
set(ZEL_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZEL_GTEST_SRC} ${CMAKE_BINARY_DIR}/_gtest EXCLUDE_FROM_ALL)

# zel_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENV K=V ...] [TIMEOUT s])
# One test executable = one CTest entry; it writes a JUnit-style XML report that
# scripts/test adds up into the closing "N passed, N failed" line.
function(zel_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  target_include_directories(${name} PRIVATE ${ZEL_ROOT})
  # Under Wine a Unix path is not absolute; drive Z: is the Unix root.
  if(ZEL_WINDOWS)
    set(xml "Z:${ZEL_TEST_XML_DIR}/${name}.xml")
  else()
    set(xml "${ZEL_TEST_XML_DIR}/${name}.xml")
  endif()
  add_test(NAME ${name}
           COMMAND ${name} --gtest_output=xml:${xml}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "ZEL_SOURCE_DIR=${ZEL_ROOT};${T_ENV}")
endfunction()

# zel_script_test(NAME COMMAND ...): a test that is a command (e.g. an end-to-end
# run of a tool under Wine); counts as one test.
function(zel_script_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "COMMAND;ENV" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "ZEL_SOURCE_DIR=${ZEL_ROOT};ZEL_BUILD_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
endfunction()
