# GoogleTest from Debian's sources, built with this build's compiler and flags.
set(ZEL_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZEL_GTEST_SRC} ${CMAKE_BINARY_DIR}/_gtest EXCLUDE_FROM_ALL)

# The test manifest: every test added through the functions below (and every
# fuzz target) gets a line "KIND NAME [PATH]" in ${CMAKE_BINARY_DIR}/test-manifest.txt,
# written at the end of configuring. scripts/test_summary.py compares it with
# what CTest ran, so a test that did not run, or a CTest entry added some
# other way, fails the run; scripts/fuzz reads its "fuzz" lines.
set_property(GLOBAL PROPERTY ZEL_TEST_MANIFEST "")
function(zel_manifest_entry kind name)
  string(JOIN " " line ${kind} ${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ZEL_TEST_MANIFEST "${line}")
endfunction()
function(_zel_write_test_manifest)
  get_property(entries GLOBAL PROPERTY ZEL_TEST_MANIFEST)
  list(JOIN entries "\n" text)
  set(file ${CMAKE_BINARY_DIR}/test-manifest.txt)
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT "${old}" STREQUAL "${text}\n")
    file(WRITE ${file} "${text}\n")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _zel_write_test_manifest)

# Python runs the end-to-end tests and their helpers: required, so that no
# test registered only when Python3_FOUND holds can drop out of a build.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

# A prerequisite of a test that must not silently drop out of the build.
function(zel_require_targets)
  foreach(t ${ARGN})
    if(NOT TARGET ${t})
      message(FATAL_ERROR "Tests need the target ${t}, which this build does not define")
    endif()
  endforeach()
endfunction()

# Every test runs in an empty user profile of its own (scripts/with-profile):
# its APPDATA, LOCALAPPDATA, TEMP and VST 3 folders are a folder under
# ${CMAKE_BINARY_DIR}/profiles, emptied before the test and removed after, so
# no test reads a rack file, settings, memory file, log or installed plug-in
# that a user, the demo or another test left. Windows programs get the profile
# through scripts/wine-run (ZEL_PROFILE_DIR). A test that installs a plug-in puts it
# into $ZEL_PROFILE_DIR/Program Files/Common Files/VST3.
set(ZEL_WITH_PROFILE ${ZEL_ROOT}/scripts/with-profile)
function(_zel_profile_env out name)
  set(env "ZEL_SOURCE_DIR=${ZEL_ROOT}")
  if(ZEL_WINDOWS)
    list(APPEND env "ZEL_PROFILE_LAUNCHER=${CMAKE_BINARY_DIR}/tools/zelprofile/zelprofile.exe")
  endif()
  set(${out} ${env} PARENT_SCOPE)
endfunction()

# COST: about how many seconds a test runs. CTest starts the costliest first,
# so on a clean build (no timings recorded yet) a long end-to-end run is not
# left to run alone at the end.
function(_zel_test_cost name cost)
  if(cost)
    set_tests_properties(${name} PROPERTIES COST ${cost})
  endif()
endfunction()

# zel_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENV K=V ...] [TIMEOUT s] [COST s])
# One test executable = one CTest entry; it writes a JUnit-style XML report that
# scripts/test adds up into the closing "N passed, N failed" line.
function(zel_test name)
  cmake_parse_arguments(T "" "TIMEOUT;COST" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # A test program's files are compiled together: each of them spends most of
  # its time in the same GoogleTest and product headers.
  # Product files a test compiles in are left as they are.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # Fixtures in a file's anonymous namespace are what they should be; GCC only
  # warns about them because the file is now included by another.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(src ${T_SOURCES})
    if(IS_ABSOLUTE "${src}" AND NOT src MATCHES "^${ZEL_ROOT}/tests/")
      set_source_files_properties(${src} TARGET_DIRECTORY ${name} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  target_include_directories(${name} PRIVATE ${ZEL_ROOT})
  # Under Wine a Unix path is not absolute; drive Z: is the Unix root.
  if(ZEL_WINDOWS)
    set(xml "Z:${ZEL_TEST_XML_DIR}/${name}.xml")
    set(run ${ZEL_ROOT}/scripts/wine-run)
  else()
    set(xml "${ZEL_TEST_XML_DIR}/${name}.xml")
    set(run "")
  endif()
  zel_manifest_entry(gtest ${name})
  add_test(NAME ${name}
           COMMAND ${ZEL_WITH_PROFILE} ${CMAKE_BINARY_DIR}/profiles/${name} ${run} $<TARGET_FILE:${name}>
                   --gtest_output=xml:${xml}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  _zel_profile_env(env ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env};${T_ENV}")
  _zel_test_cost(${name} "${T_COST}")
endfunction()

# zel_script_test(NAME COMMAND ... [ENV ...] [TIMEOUT s] [COST s]): a test that is a command (e.g. an end-to-end
# run of a tool under Wine); counts as one test. A command that cannot test
# anything here exits with 77, which the run reports as a skip.
function(zel_script_test name)
  cmake_parse_arguments(T "" "TIMEOUT;COST" "COMMAND;ENV" ${ARGN})
  zel_manifest_entry(script ${name})
  add_test(NAME ${name} COMMAND ${ZEL_WITH_PROFILE} ${CMAKE_BINARY_DIR}/profiles/${name} ${T_COMMAND}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  _zel_profile_env(env ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77
                       ENVIRONMENT "${env};ZEL_BUILD_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
  _zel_test_cost(${name} "${T_COST}")
endfunction()
