# The add-in for the platform's Linux x86_64 builds: build/linux64/libV8Uzi.so, built with the system's
# g++, with the host emulation, the console host and the Linux tests. Included from CMakeLists.txt when
# V8UZI_LINUX_ADDIN is on; v8uzi_portable is defined there.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set_target_properties(v8uzi_portable PROPERTIES POSITION_INDEPENDENT_CODE ON)
set(WARNINGS -Wall -Wextra -Werror)
find_package(Threads REQUIRED)

# Same shape as the Windows build's: one static library per subsystem, lowest layer first.
function(v8uzi_linux_subsystem name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;USES;SYSTEM")
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${WARNINGS} -fvisibility=hidden)
  target_link_libraries(${name} PUBLIC ${arg_USES} ${arg_SYSTEM})
endfunction()

# ---- Layer 0: the host binding ----
v8uzi_linux_subsystem(v8uzi_binding USES v8uzi_portable SOURCES
  binding/HostValues.cpp
  binding/Registry.cpp
  binding/UserObject.cpp
  binding/linux/AnsiText.cpp
  binding/linux/HostWindow.cpp)
# ---- Layer 1: services ----
v8uzi_linux_subsystem(v8uzi_services USES v8uzi_binding SOURCES
  component/services/HostEvents.cpp
  component/services/MethodCall.cpp
  component/services/linux/Settings.cpp)
# ---- Layer 2: desktop ----
v8uzi_linux_subsystem(v8uzi_desktop USES v8uzi_services SOURCES
  desktop/linux/DesktopHandlers.cpp)
# ---- Layer 2: network ----
v8uzi_linux_subsystem(v8uzi_network USES v8uzi_services SYSTEM Threads::Threads SOURCES
  network/AlertRelay.cpp
  network/linux/NetworkPlaceholders.cpp)
# ---- Layer 2: utilities ----
# The checksums and text files are the Windows build's units over the file access of linux/FileExistence;
# the cipher, the dates and the line order have Linux units of the same names.
v8uzi_linux_subsystem(v8uzi_utilities USES v8uzi_services SYSTEM Threads::Threads SOURCES
  utilities/FileChecksums.cpp
  utilities/TextFiles.cpp
  utilities/linux/CodePage1251.cpp
  utilities/linux/FileDates.cpp
  utilities/linux/FileExistence.cpp
  utilities/linux/LineOrder.cpp
  utilities/linux/MiniCry.cpp
  utilities/linux/UserLocale.cpp)
# ---- Layer 2: timers and watchers ----
v8uzi_linux_subsystem(v8uzi_timers_watchers USES v8uzi_services SYSTEM Threads::Threads SOURCES
  component/linux/TimerPlaceholders.cpp
  component/linux/WatcherPlaceholders.cpp)

# ---- Layer 3: the add-in ----
# Only the four entry points are visible; the C++ runtime is linked in, so the library needs only the
# system's C library.
add_library(V8Uzi SHARED
  binding/v8napi.cpp
  binding/linux/LibraryLoad.cpp
  component/Pelorin.cpp
  component/ProcessState.cpp)
set_target_properties(V8Uzi PROPERTIES OUTPUT_NAME V8Uzi CXX_VISIBILITY_PRESET hidden
                      VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(V8Uzi PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(V8Uzi PRIVATE ${WARNINGS})
target_link_options(V8Uzi PRIVATE -static-libstdc++ -static-libgcc -Wl,--no-undefined -Wl,-z,defs
                    -Wl,--version-script=${CMAKE_SOURCE_DIR}/binding/linux/exports.map -s)
set_property(TARGET V8Uzi APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/binding/linux/exports.map)
target_link_libraries(V8Uzi PRIVATE v8uzi_desktop v8uzi_network v8uzi_utilities v8uzi_timers_watchers)

# ---- Host emulation and console host ----
# The same host as the Windows build's, over dlopen: build/linux64/v8host runs the same scripts.
add_library(v8host_lib STATIC
  host/lib/Connection.cpp
  host/lib/EmulatedHost.cpp
  host/lib/MemoryManager.cpp
  host/lib/linux/HostSystem.cpp)
target_include_directories(v8host_lib PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(v8host_lib PRIVATE ${WARNINGS})
target_link_libraries(v8host_lib PUBLIC v8uzi_portable Threads::Threads ${CMAKE_DL_LIBS})

add_executable(v8host
  host/console/ConsoleHost.cpp
  host/console/ScriptLine.cpp
  host/console/linux/main.cpp)
target_compile_options(v8host PRIVATE ${WARNINGS})
target_link_libraries(v8host v8host_lib)
add_dependencies(v8host V8Uzi)

# ---- Tests ----
# What the tests share (tests/support/: the portable part and the Linux one).
add_library(v8test_support STATIC
  tests/support/TestSupport.cpp
  tests/support/linux/ElfImage.cpp
  tests/support/linux/SystemSupport.cpp)
target_include_directories(v8test_support PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(v8test_support PRIVATE ${WARNINGS})
target_link_libraries(v8test_support PUBLIC v8host_lib v8uzi_binding GTest::gtest Threads::Threads ${CMAKE_DL_LIBS})

# v8uzi_linux_test(NAME [SETTINGS_LOCK] [EXTRA_SOURCES file...] [ARGS arg...])
# One test program, tests/NAME.cpp (the Windows build's own where the behaviour is the same), run natively
# against the built add-in.
#   SETTINGS_LOCK  it changes the add-in's settings: never run beside another that does
#   ARGS           arguments of the program (a filter of its cases, say)
#   EXTRA_SOURCES  parts of the add-in that it builds in itself, to drive them directly
function(v8uzi_linux_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SETTINGS_LOCK" "" "EXTRA_SOURCES;ARGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "v8uzi_linux_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} tests/${name}.cpp ${arg_EXTRA_SOURCES})
  target_compile_options(${name} PRIVATE ${WARNINGS})
  target_link_libraries(${name} v8test_support GTest::gtest_main Threads::Threads)
  add_dependencies(${name} V8Uzi v8host)
  add_test(NAME ${name} COMMAND ${name} ${arg_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(arg_SETTINGS_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK v8uzi_settings)
  endif()
endfunction()

v8uzi_linux_test(AlertRelay_test)
v8uzi_linux_test(HostValues_test)

# Utilities: the Windows build's tests, under Russian regional settings as the Windows build's run under
# Wine. The file tests drive the line order's keys themselves.
set(utilities_russian LC_ALL=ru_RU.UTF-8)
set(unprivileged_cases "UtilitiesFiles.FileCRC32CannotOpenAReadOnlyFile*:UtilitiesFiles.AFileThatNoneMayOpen*")
v8uzi_linux_test(UtilitiesFiles_test EXTRA_SOURCES utilities/linux/LineOrder.cpp utilities/linux/UserLocale.cpp
  ARGS --gtest_filter=-${unprivileged_cases})
# Root may write a read-only file and read one without permissions: those cases run on their own, without
# root's privileges.
add_test(NAME UtilitiesFilesReadOnly COMMAND ${CMAKE_SOURCE_DIR}/scripts/as-unprivileged.sh
         $<TARGET_FILE:UtilitiesFiles_test> --gtest_filter=${unprivileged_cases})
set_tests_properties(UtilitiesFilesReadOnly PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
# The dates and the order of another locale's pictures and collation.
add_test(NAME UtilitiesFilesPlainLocale COMMAND UtilitiesFiles_test
         --gtest_filter=UtilitiesFiles.FileCreateDateWritesTheLocalesPictures:UtilitiesLineOrder.*:UtilitiesFiles.CompareTextFilesEqualsTheSearchPerLineOnAwkwardFiles)
set_tests_properties(UtilitiesFilesPlainLocale PROPERTIES TIMEOUT 600 ENVIRONMENT LC_ALL=C.UTF-8)
# File times in a zone with summer time: local by the offset in force now, as on Windows.
add_test(NAME UtilitiesFilesSummerTime COMMAND UtilitiesFiles_test
         --gtest_filter=UtilitiesFiles.LastWriteIsLocalByTheOffsetInForceNow:UtilitiesFiles.FileCreateDate*)
set_tests_properties(UtilitiesFilesSummerTime PROPERTIES TIMEOUT 600
                     ENVIRONMENT "${utilities_russian};TZ=Europe/Berlin")
v8uzi_linux_test(UtilitiesCipher_test SETTINGS_LOCK)
# The portable cipher beside the add-in's, and the Windows build's table of cipher texts.
v8uzi_linux_test(UtilitiesCipherPortable_test)
set_tests_properties(UtilitiesFiles_test UtilitiesFilesReadOnly UtilitiesCipher_test UtilitiesCipherPortable_test
                     PROPERTIES ENVIRONMENT ${utilities_russian})
