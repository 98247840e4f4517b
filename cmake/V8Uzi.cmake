# What every folder's CMakeLists.txt uses: which system this build is for, the compiler's options, and the
# functions that declare a subsystem, a test and a benchmark.
#
#   V8UZI_SYSTEM  win (a MinGW toolchain), linux (V8UZI_LINUX_ADDIN) or empty: the native build, which
#                 builds only the portable code and its tests.

# GoogleTest as installed for the target, else built from Debian's source package (the Windows builds).
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)  # GTest::gtest
endif()

if(WIN32)
  set(V8UZI_SYSTEM win)
elseif(V8UZI_LINUX_ADDIN)
  set(V8UZI_SYSTEM linux)
else()
  set(V8UZI_SYSTEM "")
endif()

# Code that needs no operating-system call (<folder>/portable/), one library for every build; each folder
# adds its own files with v8uzi_subsystem(... PORTABLE ...).
add_library(v8uzi_portable STATIC)
target_include_directories(v8uzi_portable PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(v8uzi_portable PRIVATE -Wall -Wextra -Werror)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
if(V8UZI_SYSTEM STREQUAL "win")
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)
  set(WARNINGS -Wall -Wextra -Werror -Wno-cast-function-type)
  set(STATIC_RUNTIME -static -static-libgcc -static-libstdc++ -s)
  set(SUBSYSTEM_OPTIONS ${WARNINGS})
elseif(V8UZI_SYSTEM STREQUAL "linux")
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set_target_properties(v8uzi_portable PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set(WARNINGS -Wall -Wextra -Werror)
  set(STATIC_RUNTIME "")
  set(SUBSYSTEM_OPTIONS ${WARNINGS} -fvisibility=hidden)
  find_package(Threads REQUIRED)
  include(${CMAKE_CURRENT_LIST_DIR}/linux-c-library-floor.cmake)
else()
  # Native build: the portable code under the sanitizers.
  set(SANITIZE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_compile_options(v8uzi_portable PRIVATE ${SANITIZE} -g)
endif()

# Keeps the files of this system's list: `common` always, `win` or `linux` for its system.
macro(v8uzi_pick out common win linux)
  set(${out} ${${common}})
  if(V8UZI_SYSTEM STREQUAL "win")
    list(APPEND ${out} ${${win}})
  elseif(V8UZI_SYSTEM STREQUAL "linux")
    list(APPEND ${out} ${${linux}})
  endif()
endmacro()

# v8uzi_subsystem(NAME [USES library...] [PORTABLE file...] [SOURCES file...] [WIN file...] [LINUX file...]
#                 [WIN_SYSTEM library...] [LINUX_SYSTEM library...] [WIN_RESOURCES file...])
# One static library per layer folder, lowest layer first. SOURCES are built on every system, WIN and LINUX
# on theirs, PORTABLE go into v8uzi_portable (every build, the native one too). USES names only libraries
# of lower layers (scripts/check-layers.py holds the same order for the includes); the *_SYSTEM libraries
# are the system's own. WIN_RESOURCES make NAME_resources, objects for the library's DLL: nothing refers
# to a resource by name, so no link would pull it from a static library.
function(v8uzi_subsystem name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" ""
                        "USES;PORTABLE;SOURCES;WIN;LINUX;WIN_SYSTEM;LINUX_SYSTEM;WIN_RESOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "v8uzi_subsystem(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(file IN LISTS arg_PORTABLE)
    target_sources(v8uzi_portable PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(V8UZI_SYSTEM STREQUAL "")
    return()
  endif()
  v8uzi_pick(sources arg_SOURCES arg_WIN arg_LINUX)
  v8uzi_pick(system arg_NONE arg_WIN_SYSTEM arg_LINUX_SYSTEM)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_compile_options(${name} PRIVATE ${SUBSYSTEM_OPTIONS})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} ${scope} ${arg_USES} ${system})
  if(arg_WIN_RESOURCES AND V8UZI_SYSTEM STREQUAL "win")
    add_library(${name}_resources OBJECT ${arg_WIN_RESOURCES})
    target_include_directories(${name}_resources PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endfunction()

# Each googletest program of the tests writes its results to test-results/RUN.xml, RUN the name of its
# run; scripts/test-skips.py counts the cases skipped inside the programs there. The runs that must leave
# such a file are listed in googletest-runs.txt once the tests are declared (v8uzi_list_test_results).
set(V8UZI_TEST_RESULTS ${CMAKE_BINARY_DIR}/test-results)
# Wine programs reach the file through drive Z:, which is the root of the machine's files.
function(v8uzi_results_argument out run)
  set_property(GLOBAL APPEND PROPERTY V8UZI_GOOGLETEST_RUNS ${run})
  if(V8UZI_SYSTEM STREQUAL "win")
    set(drive Z:)
  endif()
  set(${out} --gtest_output=xml:${drive}${V8UZI_TEST_RESULTS}/${run}.xml PARENT_SCOPE)
endfunction()
function(v8uzi_list_test_results)
  get_property(runs GLOBAL PROPERTY V8UZI_GOOGLETEST_RUNS)
  list(JOIN runs "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/googletest-runs.txt "${text}\n")
endfunction()

# v8uzi_test(NAME [WIN_ONLY|LINUX_ONLY] [SETTINGS_LOCK] [BUILD_ONLY] [EXTRA_SOURCES file...]
#            [WIN_EXTRA_SOURCES file...] [LINUX_EXTRA_SOURCES file...] [WRAPPER command arg...] [ARGS arg...]
#            [WIN_ARGS arg...] [LINUX_ARGS arg...] [ENVIRONMENT var=value...])
# One test program, tests/addin/NAME.cpp, run against the built add-in: under Wine in the Windows builds,
# natively in the Linux one, declared once for every build it runs in.
#   SETTINGS_LOCK  it changes the add-in's settings: never run beside another that does
#   BUILD_ONLY     built here, run only by a test of its own that prepares the world around it
#   *ARGS          arguments of the program (a filter of its cases, say), on every system or on one
#   *EXTRA_SOURCES parts of the add-in (paths from the top of the tree) that it builds in itself, to drive
#                  them directly
#   WRAPPER        a script that prepares a world around the program and runs it (given as its last
#                  arguments, through scripts/wine-run.sh on Windows); its exit code 77 means skipped
function(v8uzi_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WIN_ONLY;LINUX_ONLY;SETTINGS_LOCK;BUILD_ONLY" ""
                        "EXTRA_SOURCES;WIN_EXTRA_SOURCES;LINUX_EXTRA_SOURCES;WRAPPER;ARGS;WIN_ARGS;LINUX_ARGS;ENVIRONMENT")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "v8uzi_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if((arg_WIN_ONLY AND NOT V8UZI_SYSTEM STREQUAL "win") OR (arg_LINUX_ONLY AND NOT V8UZI_SYSTEM STREQUAL "linux"))
    return()
  endif()
  v8uzi_pick(extra arg_EXTRA_SOURCES arg_WIN_EXTRA_SOURCES arg_LINUX_EXTRA_SOURCES)
  v8uzi_pick(args arg_ARGS arg_WIN_ARGS arg_LINUX_ARGS)
  list(TRANSFORM extra PREPEND ${CMAKE_SOURCE_DIR}/)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/addin/${name}.cpp ${extra})
  target_compile_options(${name} PRIVATE ${WARNINGS})
  target_link_options(${name} PRIVATE ${STATIC_RUNTIME})
  target_link_libraries(${name} v8test_support GTest::gtest_main)
  add_dependencies(${name} V8Uzi v8host)
  if(arg_BUILD_ONLY)
    return()
  endif()
  v8uzi_results_argument(results ${name})
  list(APPEND args ${results})
  if(arg_WRAPPER AND V8UZI_SYSTEM STREQUAL "win")
    add_test(NAME ${name} COMMAND ${arg_WRAPPER} ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh $<TARGET_FILE:${name}>
             ${args})
  elseif(arg_WRAPPER)
    add_test(NAME ${name} COMMAND ${arg_WRAPPER} $<TARGET_FILE:${name}> ${args})
  else()
    add_test(NAME ${name} COMMAND ${name} ${args})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(arg_WRAPPER)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if(arg_SETTINGS_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK v8uzi_settings)
  endif()
  if(arg_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
endfunction()

# v8uzi_test_run(NAME PROGRAM [UNPRIVILEGED] [ENVIRONMENT var=value...] ARGS arg...)
# A further run of a test program of v8uzi_test, with arguments of its own: UNPRIVILEGED runs it as an
# ordinary user (scripts/as-unprivileged.sh, skipped where that cannot be done).
function(v8uzi_test_run name program)
  cmake_parse_arguments(PARSE_ARGV 2 arg "UNPRIVILEGED" "" "ENVIRONMENT;ARGS")
  if(NOT TARGET ${program})
    return()
  endif()
  v8uzi_results_argument(results ${name})
  list(APPEND arg_ARGS ${results})
  if(arg_UNPRIVILEGED)
    set(command ${CMAKE_SOURCE_DIR}/scripts/as-unprivileged.sh)
    if(V8UZI_SYSTEM STREQUAL "win")
      list(APPEND command ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
    endif()
    add_test(NAME ${name} COMMAND ${command} $<TARGET_FILE:${program}> ${arg_ARGS})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  else()
    add_test(NAME ${name} COMMAND ${program} ${arg_ARGS})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(arg_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
endfunction()

# v8uzi_bench(NAME [WIN_ONLY|LINUX_ONLY] [EXTRA_SOURCES file...]): bench/NAME.cpp (or the system's own,
# bench/linux/NAME.cpp), run by make bench.
function(v8uzi_bench name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WIN_ONLY;LINUX_ONLY" "" "EXTRA_SOURCES")
  if(V8UZI_SYSTEM STREQUAL "" OR (arg_WIN_ONLY AND NOT V8UZI_SYSTEM STREQUAL "win")
     OR (arg_LINUX_ONLY AND NOT V8UZI_SYSTEM STREQUAL "linux"))
    return()
  endif()
  set(extra ${arg_EXTRA_SOURCES})
  list(TRANSFORM extra PREPEND ${CMAKE_SOURCE_DIR}/)
  # A system's own program of a benchmark, where it has one: bench/win/NAME.cpp, bench/linux/NAME.cpp.
  set(source ${CMAKE_SOURCE_DIR}/bench/${name}.cpp)
  if(EXISTS ${CMAKE_SOURCE_DIR}/bench/${V8UZI_SYSTEM}/${name}.cpp)
    set(source ${CMAKE_SOURCE_DIR}/bench/${V8UZI_SYSTEM}/${name}.cpp)
  endif()
  add_executable(${name} ${source} ${extra})
  target_compile_options(${name} PRIVATE ${WARNINGS} -O2)
  target_link_options(${name} PRIVATE ${STATIC_RUNTIME})
  target_link_libraries(${name} v8test_support)
  add_dependencies(${name} V8Uzi)
endfunction()
