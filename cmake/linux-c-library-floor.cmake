# Every Linux program and library of this build loads on the C library of the oldest Linux the platform
# runs on, though built on a new one: the C++ runtime is linked in, and the objects of binding/linux/
# CLibraryFloor.c, ObjectFinder.c and (for programs) ProgramStart.c (binding/CMakeLists.txt) take the calls
# that the new C library would answer only under versions the old one lacks.
# libpthread.so.0 and libdl.so.2 are named because the old C library keeps those calls there.
# The newest C library version any of them may need.
set(V8UZI_C_LIBRARY_FLOOR 2.17)

# Gives the floor to every executable and shared library defined in `dir` and below, except those whose
# property V8UZI_NEW_C_LIBRARY is set (fixtures that stand for what an unfloored build makes).
function(v8uzi_c_library_floor dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(exempt ${target} V8UZI_NEW_C_LIBRARY)
    if(exempt OR NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:v8uzi_c_library_floor>)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:v8uzi_c_library_floor_start>)
    endif()
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                        "SHELL:-Wl,--push-state,--no-as-needed -l:libpthread.so.0 -l:libdl.so.2 -Wl,--pop-state")
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    v8uzi_c_library_floor(${sub})
  endforeach()
endfunction()
