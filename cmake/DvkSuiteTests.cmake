# Runs when CTest starts (each test program's include file, written by
# dvk_add_suite_tests in DvkTargets.cmake, includes it): lists the program's
# tests and writes one CTest test per test suite into a file that CTest then
# reads.
#
# One process per suite, not per test: a sanitizer-built test program spends
# about half a second of CPU starting and, under LeakSanitizer, scanning its
# memory at exit, more than most of its tests take. A suite's tests share a
# fixture and run one after another in one process, as gtest runs them
# anyway; suites stay apart, each in its own process.

# Writes one argument of a generated command, bracket-quoted when it holds
# anything but plain name characters.
function(dvk_suite_arg out value)
  if(value MATCHES "[^-./:=a-zA-Z0-9_]")
    set(${out} "[==[${value}]==]" PARENT_SCOPE)
  else()
    set(${out} "${value}" PARENT_SCOPE)
  endif()
endfunction()

# dvk_write_suite_tests(PROGRAM WORKING_DIR CTEST_FILE NAME_PREFIX TIMEOUT
#                       PER_TEST PROPERTIES...)
# Test names are "<NAME_PREFIX><suite>", so that suites of the same name in
# two programs stay apart. With PER_TEST true each test gets a process and a
# CTest test of its own, "<NAME_PREFIX><suite>.<test>": for programs whose
# tests count on state that a process sets up once (the configuration read,
# the logger, the engine's parameters). A disabled test, or a suite whose
# every test is disabled, is added disabled: such tests are run only on
# purpose, by another test.
function(dvk_write_suite_tests program working_dir ctest_file name_prefix timeout per_test)
  execute_process(
    COMMAND "${program}" --gtest_list_tests
    WORKING_DIRECTORY "${working_dir}"
    TIMEOUT ${timeout}
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${program} failed (${result}):\n${listing}")
  endif()

  # Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  #
  # TypeParam = ..."), test lines are indented.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  # Each unit is a suite, or with PER_TEST "<suite>.<test>"; it is run with
  # the gtest filter "<unit>.*", or "<unit>".
  set(units)
  set(suite)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ #]*)\\.( *#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(NOT per_test)
        list(APPEND units "${suite}")
        set(enabled_${suite} FALSE)
      endif()
    elseif(suite AND line MATCHES "^  ([^ ]+)")
      set(test "${CMAKE_MATCH_1}")
      set(unit "${suite}")
      if(per_test)
        set(unit "${suite}.${test}")
        list(APPEND units "${unit}")
        set(enabled_${unit} FALSE)
      endif()
      if(NOT suite MATCHES "(^|/)DISABLED_" AND NOT test MATCHES "^DISABLED_")
        set(enabled_${unit} TRUE)
      endif()
    endif()
  endforeach()

  set(properties)
  foreach(value IN LISTS ARGN)
    dvk_suite_arg(value "${value}")
    string(APPEND properties " ${value}")
  endforeach()
  dvk_suite_arg(dir "${working_dir}")
  set(script)
  foreach(unit IN LISTS units)
    dvk_suite_arg(name "${name_prefix}${unit}")
    if(per_test)
      dvk_suite_arg(filter "--gtest_filter=${unit}")
    else()
      dvk_suite_arg(filter "--gtest_filter=${unit}.*")
    endif()
    string(APPEND script "add_test(${name} [==[${program}]==] ${filter})\n"
                         "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${dir}${properties})\n")
    if(NOT enabled_${unit})
      string(APPEND script "set_tests_properties(${name} PROPERTIES DISABLED TRUE)\n")
    endif()
  endforeach()
  file(WRITE "${ctest_file}" "${script}")
endfunction()
