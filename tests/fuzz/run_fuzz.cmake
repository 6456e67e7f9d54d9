# Seeds the fuzzer with the small .DB files of the corpus (when present) and
# the text seeds (when given), and runs it for SECONDS.
file(MAKE_DIRECTORY ${SEEDS})
if(EXISTS ${CORPUS})
  file(GLOB_RECURSE tables ${CORPUS}/*.db ${CORPUS}/*.DB)
  foreach(t ${tables})
    file(SIZE ${t} size)
    if(size LESS 65536)
      get_filename_component(name ${t} NAME)
      file(COPY ${t} DESTINATION ${SEEDS})
    endif()
  endforeach()
endif()
# Seeds of text (statements), and the words a dictionary gives the fuzzer.
if(TEXT_SEEDS AND EXISTS ${TEXT_SEEDS})
  file(GLOB texts ${TEXT_SEEDS}/*)
  file(COPY ${texts} DESTINATION ${SEEDS})
endif()
set(dict_arg)
if(DICT)
  set(dict_arg -dict=${DICT})
endif()
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=65536
                        -timeout=10 -print_final_stats=1 ${dict_arg} ${SEEDS}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzzer failed (${rc}); the crashing input is in the build directory")
endif()
