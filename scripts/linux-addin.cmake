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
v8uzi_linux_subsystem(v8uzi_network USES v8uzi_services SYSTEM Threads::Threads ${CMAKE_DL_LIBS} SOURCES
  network/AlertRelay.cpp
  network/DirectoryQueries.cpp
  network/IdentificationCommon.cpp
  network/LdapConnection.cpp
  network/PingCommon.cpp
  network/SocketsCommon.cpp
  network/UDPFCommon.cpp
  network/linux/HostEntry.cpp
  network/linux/HostNames.cpp
  network/linux/Identification.cpp
  network/linux/LibraryHold.cpp
  network/linux/NetNeighbourhood.cpp
  network/linux/PingMethod.cpp
  network/linux/Sockets.cpp
  network/linux/UDPFUnit.cpp)
# ---- Layer 2: utilities ----
# The checksums and text files are the Windows build's units over the file access of linux/FileExistence;
# the cipher, the dates and the line order have Linux units of the same names.
v8uzi_linux_subsystem(v8uzi_utilities USES v8uzi_services SYSTEM Threads::Threads SOURCES
  utilities/FileChecksums.cpp
  utilities/TextFiles.cpp
  utilities/linux/FileDates.cpp
  utilities/linux/FileExistence.cpp
  utilities/linux/LineOrder.cpp
  utilities/linux/MiniCry.cpp
  utilities/linux/UserLocale.cpp)
# ---- Layer 2: timers and watchers ----
# Their portable rules (the inotify records, the watched tree, the timers' schedule) are in v8uzi_portable.
v8uzi_linux_subsystem(v8uzi_timers_watchers USES v8uzi_services SYSTEM Threads::Threads ${CMAKE_DL_LIBS} SOURCES
  component/linux/InotifyAccess.cpp
  component/linux/Timers.cpp
  component/WatcherSlots.cpp
  component/linux/Watchers.cpp)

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
  tests/support/linux/SocketProbe.cpp
  tests/support/linux/SystemSupport.cpp)
target_include_directories(v8test_support PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(v8test_support PRIVATE ${WARNINGS})
target_link_libraries(v8test_support PUBLIC v8host_lib v8uzi_binding GTest::gtest Threads::Threads ${CMAKE_DL_LIBS})

# v8uzi_linux_test(NAME [SETTINGS_LOCK] [BUILD_ONLY] [EXTRA_SOURCES file...] [WRAPPER command arg...]
#                  [ARGS arg...])
# One test program, tests/NAME.cpp (the Windows build's own where the behaviour is the same), run natively
# against the built add-in.
#   SETTINGS_LOCK  it changes the add-in's settings: never run beside another that does
#   BUILD_ONLY     built here, run only by a test of its own that prepares the world around it
#   ARGS           arguments of the program (a filter of its cases, say)
#   EXTRA_SOURCES  parts of the add-in that it builds in itself, to drive them directly
#   WRAPPER        a script that prepares a world around the program and runs it (given as its last
#                  arguments); its exit code 77 means skipped
function(v8uzi_linux_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SETTINGS_LOCK;BUILD_ONLY" "" "EXTRA_SOURCES;WRAPPER;ARGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "v8uzi_linux_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} tests/${name}.cpp ${arg_EXTRA_SOURCES})
  target_compile_options(${name} PRIVATE ${WARNINGS})
  target_link_libraries(${name} v8test_support GTest::gtest_main Threads::Threads)
  add_dependencies(${name} V8Uzi v8host)
  if(arg_BUILD_ONLY)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${arg_WRAPPER} $<TARGET_FILE:${name}> ${arg_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(arg_WRAPPER)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if(arg_SETTINGS_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK v8uzi_settings)
  endif()
endfunction()

# The binding's tests, from the Windows build's sources.
v8uzi_linux_test(AlertRelay_test)
# Links the binding's entry points itself, with classes of the test's own.
v8uzi_linux_test(BindingDispatch_test EXTRA_SOURCES binding/v8napi.cpp)
v8uzi_linux_test(Binding_test SETTINGS_LOCK)
v8uzi_linux_test(ConsoleHost_test)
v8uzi_linux_test(HostEventLog_test)
v8uzi_linux_test(HostEvents_test)
v8uzi_linux_test(HostValues_test)
v8uzi_linux_test(ProcessState_test)
v8uzi_linux_test(TextConversion_test)
# The shared object's symbols and the libraries it needs, read from the file.
v8uzi_linux_test(AddInImage_test)

# The timers and the directory watchers, from the Windows build's sources.
v8uzi_linux_test(Timers_test)
# Root opens any directory: the case of one that the watcher cannot open runs on its own, without root's
# privileges.
set(unopenable_case "WatchersTest.ADirectoryTheThreadCannotOpenGivesThreadError")
v8uzi_linux_test(Watchers_test ARGS --gtest_filter=-${unopenable_case})
add_test(NAME WatchersUnopenable COMMAND ${CMAKE_SOURCE_DIR}/scripts/as-unprivileged.sh
         $<TARGET_FILE:Watchers_test> --gtest_filter=${unopenable_case})
set_tests_properties(WatchersUnopenable PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
# Every event source at once for 10 s (V8UZI_SOAK_SECONDS; make soak runs 300), from the Windows build's
# source.
v8uzi_linux_test(Soak_test)
# Drives the watcher itself, with a queue of its own choosing.
v8uzi_linux_test(WatchersLostChanges_test EXTRA_SOURCES component/linux/InotifyAccess.cpp
                 component/WatcherSlots.cpp component/linux/Watchers.cpp component/services/MethodCall.cpp)

# A library with the add-in's exports that asks for a process of its own: the host must refuse it.
add_library(IsolatedAddIn SHARED tests/fixtures/IsolatedAddIn.cpp)
target_include_directories(IsolatedAddIn PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(IsolatedAddIn PRIVATE ${WARNINGS})
add_dependencies(Binding_test IsolatedAddIn)
add_dependencies(AddInImage_test IsolatedAddIn)

# docs/methods.md must match what the add-in reports here too: the table is the same on every system.
add_test(NAME MethodsReference COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/methods-reference.py
         --check $<TARGET_FILE:v8host>)
set_tests_properties(MethodsReference PROPERTIES RESOURCE_LOCK v8uzi_settings TIMEOUT 600)
# samples/V8Uzi.bsl calls only what the add-in has, and handles every event it raises.
add_test(NAME SampleModule COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/SampleModule_test.py
         $<TARGET_FILE:v8host>)
set_tests_properties(SampleModule PROPERTIES TIMEOUT 600)

# The network tests, from the Windows build's sources.
# Talks to fake directory servers of its own, with short time-outs.
v8uzi_linux_test(DirectoryDeadlines_test EXTRA_SOURCES network/LdapConnection.cpp network/linux/HostEntry.cpp
  network/linux/Sockets.cpp network/SocketsCommon.cpp)
# Name lookups answered only from the test's own hosts file, in private namespaces, under a machine and a
# user name of the test's own.
v8uzi_linux_test(IdentificationHosts_test WRAPPER ${CMAKE_SOURCE_DIR}/scripts/with-hosts-file.sh
  -n v8uzi-station -u v8uzi-оператор ${CMAKE_SOURCE_DIR}/tests/fixtures/Identification.hosts)
# Runs beside a directory server of its own, started and stopped around it.
v8uzi_linux_test(LdapQueries_test WRAPPER ${CMAKE_SOURCE_DIR}/scripts/with-slapd.sh ${CMAKE_BINARY_DIR})
v8uzi_linux_test(PingLoopback_test)
v8uzi_linux_test(UdpMessaging_test SETTINGS_LOCK)
v8uzi_linux_test(UdpStartBase_test SETTINGS_LOCK)
# Takes the add-in's calls of bind: the program lends the loader its own bind.
v8uzi_linux_test(UdpStartUp_test)
target_link_options(UdpStartUp_test PRIVATE -Wl,--export-dynamic-symbol=bind)
# Runs only inside the network that tests/UdpPingIsolated.sh builds, which runs it once for each kind of
# ICMP socket (needs root, else skipped).
v8uzi_linux_test(UdpPingIsolated_test BUILD_ONLY)
add_test(NAME UdpPingIsolated COMMAND ${CMAKE_SOURCE_DIR}/tests/UdpPingIsolated.sh ${CMAKE_BINARY_DIR})
set_tests_properties(UdpPingIsolated PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)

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

# ---- Benchmarks (make bench runs them natively) ----
# v8uzi_linux_bench(NAME): bench/linux/NAME.cpp, against the built add-in and the host emulation.
function(v8uzi_linux_bench name)
  add_executable(${name} bench/linux/${name}.cpp)
  target_compile_options(${name} PRIVATE ${WARNINGS} -O2)
  target_link_libraries(${name} v8test_support Threads::Threads)
  add_dependencies(${name} V8Uzi)
endfunction()

v8uzi_linux_bench(UdpBench)
