# Checks that includes go downward between the repository's folders: each folder
# below may include only itself and the folders listed before it. Run as
#   cmake -DROOT=<source dir> -P cmake/include_layers.cmake
# Fails with every offending include listed.
#
# From the bottom up: freestanding helpers, the input builders, pcsim, the seam
# (target/host runs on pcsim), the run's shared state, then the utility's
# subsystems in the order they use each other, the run sequence on top, and the
# programs, tools, benchmarks and tests that use all of it.
set(LAYERS lib builders sim target state machine console platform image flash bios run diskseed tools bench tests)

if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

set(offences)
list(LENGTH LAYERS layer_count)
foreach(rank RANGE 0 ${layer_count})
  if(rank EQUAL layer_count)
    break()
  endif()
  list(GET LAYERS ${rank} folder)
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^/\"]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^/\"]+)/.*$" "\\1" target "${line}")
      list(FIND LAYERS ${target} target_rank)
      if(target_rank GREATER rank)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" header "${line}")
        list(APPEND offences "${source} includes ${header}: ${target}/ is above ${folder}/")
      endif()
    endforeach()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "includes that go up between folders:\n  ${text}")
endif()
