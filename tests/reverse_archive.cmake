# Writes the thin archive OUT naming the members of the thin archive IN in
# reverse order, using the archiver AR.
execute_process(COMMAND ${AR} t ${IN} OUTPUT_VARIABLE members COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${members}" members)
string(REPLACE "\n" ";" members "${members}")
list(REVERSE members)

file(REMOVE ${OUT})
execute_process(COMMAND ${AR} --thin qcs ${OUT} ${members} COMMAND_ERROR_IS_FATAL ANY)
