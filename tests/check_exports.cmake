cmake_policy(VERSION 3.20)  # run with -P: IN_LIST needs the policies of our minimum version
# Compares the dynamic symbol table of the library with the committed list
# (LIST, and EXTRA_LIST when given): every listed name must be exported, and
# nothing else of ours may be.
cmake_minimum_required(VERSION 3.20)  # IN_LIST needs policy CMP0057 in script mode
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] " "" name "${line}")
  string(REGEX REPLACE "@.*$" "" name "${name}")
  # Names the toolchain always puts into a shared object.
  if(NOT name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
    list(APPEND exported ${name})
  endif()
endforeach()
file(STRINGS ${LIST} expected REGEX "^[^#]")
if(EXTRA_LIST)
  file(STRINGS ${EXTRA_LIST} extra REGEX "^[^#]")
  list(APPEND expected ${extra})
endif()
foreach(name IN LISTS expected)
  if(NOT name IN_LIST exported)
    message(SEND_ERROR "not exported: ${name}")
  endif()
endforeach()
foreach(name IN LISTS exported)
  if(NOT name IN_LIST expected)
    message(SEND_ERROR "exported but not listed: ${name}")
  endif()
endforeach()
