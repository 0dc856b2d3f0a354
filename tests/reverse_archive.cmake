# Writes a copy of the static archive IN to OUT with its members in reverse
# order, using the archiver AR.
execute_process(COMMAND ${AR} t ${IN} OUTPUT_VARIABLE members COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${members}" members)
string(REPLACE "\n" ";" members "${members}")
list(REVERSE members)

set(work ${OUT}.members)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
execute_process(COMMAND ${AR} x ${IN} WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${OUT})
execute_process(COMMAND ${AR} qcs ${OUT} ${members} WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
