# Writes the sample tables with `pxoracle make` and checks that `pxoracle dump`
# of each one equals its NAME.expected.csv byte for byte.
# Usage: cmake -DPXORACLE=path/to/pxoracle -DWORKDIR=scratch/dir -P roundtrip.cmake
if(NOT PXORACLE OR NOT WORKDIR)
  message(FATAL_ERROR "PXORACLE and WORKDIR must be set")
endif()

file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
execute_process(COMMAND "${PXORACLE}" make "${WORKDIR}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE tables ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pxoracle make failed (${rc}): ${err}")
endif()

string(REPLACE "\n" ";" tables "${tables}")
list(FILTER tables EXCLUDE REGEX "^$")
list(LENGTH tables count)
if(count EQUAL 0)
  message(FATAL_ERROR "pxoracle make listed no tables")
endif()

set(failed "")
foreach(db IN LISTS tables)
  string(REGEX REPLACE "\\.DB$" "" base "${db}")
  execute_process(COMMAND "${PXORACLE}" dump "${db}"
                  RESULT_VARIABLE rc OUTPUT_FILE "${base}.dumped.csv" ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(APPEND failed "${db}: dump failed (${rc}): ${err}")
    continue()
  endif()
  if(NOT err STREQUAL "")
    list(APPEND failed "${db}: dump reported: ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${base}.expected.csv"
                          "${base}.dumped.csv"
                  RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    list(APPEND failed "${db}: dump differs from ${base}.expected.csv")
  endif()
endforeach()

if(failed)
  string(REPLACE ";" "\n" failed "${failed}")
  message(FATAL_ERROR "${failed}")
endif()
message(STATUS "${count} tables dump as expected")
