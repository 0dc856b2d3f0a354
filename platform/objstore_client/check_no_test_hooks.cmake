# Fails when the library holds any code of the test hooks: the request
# recorder, which keeps a copy of every header, or a kyx_test_ function.
execute_process(COMMAND ${NM} -C ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]*(hooks::RecordRequest|hooks::[^\n]*TheState| kyx_test_[a-z_]+\n)[^\n]*" found "${out}")
if(found)
  string(REPLACE ";" "\n" found "${found}")
  message(FATAL_ERROR "test hooks in ${LIB}:\n${found}")
endif()
