# Profile-guided build. For each variant an instrumented copy of its library and program is
# built first and runs a fixed workload (profile-workload.cmake), which writes that variant's
# profile; the variant's real library and program are then compiled with it. Each program is
# profiled by itself: the variants take different branches.
#
# GCC names a source's profile file, and the records of its file-local functions in it, after
# the object's path. The instrumented and the real objects lie in different target folders, so
# both copies are compiled with the same -dumpdir (per variant) and -dumpbase (per source)
# instead: they then write and read the same file and records. The profile is only valid for
# the same compile flags, which both copies share (corvane_add_core).

if(CORVANE_SANITIZE OR CORVANE_TSAN)
  message(FATAL_ERROR "CORVANE_PGO cannot be combined with a sanitizer build")
endif()

# The processor's instruction sets: an instrumented program this machine cannot run cannot
# write a profile, so such a variant is built without one.
set(CORVANE_CPU_FLAGS "")
if(EXISTS /proc/cpuinfo)
  file(STRINGS /proc/cpuinfo cpu_flags_line REGEX "^flags" LIMIT_COUNT 1)
  string(REGEX REPLACE "^flags[ \t]*:[ \t]*" "" cpu_flags_line "${cpu_flags_line}")
  string(REPLACE " " ";" CORVANE_CPU_FLAGS "${cpu_flags_line}")
endif()

foreach(source IN LISTS CORVANE_SOURCES ITEMS src/main.cpp)
  string(REPLACE "/" "-" base "${source}")
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS -dumpbase ${base})
endforeach()

function(corvane_profile_guided variant program core defs flags suffix)
  foreach(flag IN LISTS flags)
    string(REGEX REPLACE "^-m" "" needed "${flag}")
    if(NOT needed IN_LIST CORVANE_CPU_FLAGS)
      message(STATUS "Corvane: ${program} is built without a profile: this processor lacks ${needed}")
      return()
    endif()
  endforeach()
  message(STATUS "Corvane: ${program} is built with its own profile")

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/profile/${variant})
  set(instrumented_core ${core}_instrumented)
  set(instrumented ${program}-instrumented)
  corvane_add_core(${instrumented_core} "${defs}" "${flags}" "${suffix}")
  add_executable(${instrumented} src/main.cpp)
  target_link_libraries(${instrumented} PRIVATE ${instrumented_core})
  set(names -dumpdir ${dir}/)
  target_compile_options(${instrumented_core} PRIVATE -fprofile-generate=${dir}/data ${names})
  target_compile_options(${instrumented} PRIVATE -fprofile-generate=${dir}/data ${names})
  target_link_options(${instrumented} PRIVATE -fprofile-generate)

  # The workload rewrites stamp.h after each run. The real objects include it, so that the
  # compiler's own dependency lists recompile them whenever the profile changes.
  add_custom_command(OUTPUT ${dir}/stamp.h
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${instrumented}> -DDIR=${dir}
            -P ${PROJECT_SOURCE_DIR}/cmake/profile-workload.cmake
    DEPENDS ${instrumented} ${PROJECT_SOURCE_DIR}/cmake/profile-workload.cmake
    COMMENT "Profiling ${program}: bench and perft with the instrumented program"
    VERBATIM)
  add_custom_target(${program}-profile DEPENDS ${dir}/stamp.h)

  foreach(target IN ITEMS ${core} ${program})
    add_dependencies(${target} ${program}-profile)
    # Code the workload never reaches (tablebases, several threads, the command loop) is
    # optimised as without a profile instead of for size.
    target_compile_options(${target} PRIVATE -fprofile-use=${dir}/data -fprofile-correction
      -fprofile-partial-training ${names} -include ${dir}/stamp.h)
  endforeach()
endfunction()
