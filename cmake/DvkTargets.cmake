# Helpers that keep every subsystem folder to the same shape:
#   dvk_add_library(NAME SOURCES ... [DEPS ...])   one static library per folder,
#                                                   linked whole into libdvksdk.so
#   dvk_add_test(NAME [THREADS] [PER_TEST] [SERVER FIXTURE] SOURCES ...
#                [DEPS ...] [PROPERTIES ...])       a GoogleTest program run by CTest,
#                                                   a process per test suite (with
#                                                   PER_TEST, per test);
#                                                   THREADS marks a program about many
#                                                   threads, the only kind the
#                                                   ThreadSanitizer build makes;
#                                                   SERVER names the fixture of the
#                                                   test object-storage server its
#                                                   tests need (s3server); RADOSGW
#                                                   runs them a second time, over
#                                                   the radosgw test server
#   dvk_label_folder_tests()                        labels every test of the
#                                                   calling folder with the
#                                                   folder's name (dvk_add_test
#                                                   calls it)
#   dvk_add_suite_tests(PROGRAM [PER_TEST]          one CTest test per gtest suite
#                       [PREFIX P] [PROPERTIES ...]) of the program, named
#                                                   "P<program>:<suite>" (with
#                                                   PER_TEST, one per test,
#                                                   "P<program>:<suite>.<test>"),
#                                                   listed when CTest starts

function(dvk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${DVK_UNITY_BUILD})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY DVK_LIBRARY_TARGETS ${name})
endfunction()

# Every test of a folder carries the folder's name as a label, beside any
# label of its own: ctest -L dedupe runs src/dedupe's tests, ctest -L fuzz the
# fuzz replays. A directory's labels reach the tests that dvk_add_suite_tests
# finds only when CTest runs, which a list in its PROPERTIES cannot.
function(dvk_label_folder_tests)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set_property(DIRECTORY PROPERTY LABELS ${folder})
endfunction()

# A test that needs a server gets its fixture and the label "s3" together,
# whichever S3 server the fixture starts: ctest -LE s3 runs the rest, with no
# server. Its PROPERTIES must not set LABELS of their own.
function(dvk_add_test name)
  cmake_parse_arguments(ARG "THREADS;RADOSGW;PER_TEST" "SERVER" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  if(NOT DVK_BUILD_TESTS OR (DVK_TSAN AND NOT ARG_THREADS))
    return()
  endif()
  dvk_label_folder_tests()
  set(server)
  if(ARG_SERVER)
    set(server FIXTURES_REQUIRED ${ARG_SERVER} LABELS s3)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # Links the test variant of the object-storage client (kyx_client).
  set_target_properties(${name} PROPERTIES DVK_TEST_PROGRAM ON UNITY_BUILD ${DVK_UNITY_BUILD})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(per_test)
  if(ARG_PER_TEST)
    set(per_test PER_TEST)
  endif()
  dvk_add_suite_tests(${name} ${per_test} PROPERTIES ${server} ${ARG_PROPERTIES})
  # The radosgw run: the same tests, named "radosgw.<program>:<suite>", told
  # by the environment to take radosgw wherever they ask for the S3 test
  # server, with its fixture in place of s3rver's. Its label "s3-radosgw"
  # keeps them out of ctest -LE s3 too, and ctest -L radosgw picks them alone.
  if(ARG_RADOSGW AND NOT DVK_TSAN)
    string(REPLACE "LABELS;s3" "" properties "${ARG_PROPERTIES}")
    dvk_add_suite_tests(${name} ${per_test} PREFIX "radosgw."
      PROPERTIES ${properties} ENVIRONMENT DVK_TEST_S3_SERVER=radosgw FIXTURES_REQUIRED rgwserver
                 LABELS s3-radosgw)
  endif()
endfunction()

# The program is listed again whenever it is newer than its list of tests
# (cmake/DvkSuiteTests.cmake says why a test is a suite); a program not built
# yet shows as one failing test.
function(dvk_add_suite_tests program)
  cmake_parse_arguments(ARG "PER_TEST" "PREFIX" "PROPERTIES" ${ARGN})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${ARG_PREFIX}${program}")
  set(properties)
  foreach(value IN LISTS ARG_PROPERTIES)
    string(APPEND properties " [==[${value}]==]")
  endforeach()
  # A sanitizer build lists its tests slowly on a busy machine: 120 s, not
  # gtest's 5, before the listing counts as failed.
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"if(NOT EXISTS [==[$<TARGET_FILE:${program}>]==])
  add_test([==[${ARG_PREFIX}${program}_NOT_BUILT]==] [==[${program}_NOT_BUILT]==])
else()
  if(NOT EXISTS [==[${base}_suites.cmake]==] OR
     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN [==[$<TARGET_FILE:${program}>]==] OR
     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN \${CMAKE_CURRENT_LIST_FILE} OR
     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN [==[${PROJECT_SOURCE_DIR}/cmake/DvkSuiteTests.cmake]==])
    include([==[${PROJECT_SOURCE_DIR}/cmake/DvkSuiteTests.cmake]==])
    dvk_write_suite_tests([==[$<TARGET_FILE:${program}>]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==]
      [==[${base}_suites.cmake]==] [==[${ARG_PREFIX}${program}:]==] 120 ${ARG_PER_TEST}${properties})
  endif()
  include([==[${base}_suites.cmake]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# libdvksdk.so: every subsystem library linked whole; the version script decides
# which symbols the host can see.
function(dvk_add_shared_library)
  get_property(libs GLOBAL PROPERTY DVK_LIBRARY_TARGETS)
  set(map ${PROJECT_SOURCE_DIR}/src/dvksdk.map)
  add_library(dvksdk SHARED ${PROJECT_SOURCE_DIR}/src/dvksdk.cpp)
  # Higher subsystems first, so that each library already stands after every
  # library that needs it and none has to be repeated inside the whole-archive
  # group. A library that also arrives plainly, as another one's dependency,
  # is linked whole there too.
  list(REVERSE libs)
  target_link_libraries(dvksdk PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${libs}>")
  string(REPLACE ";" "," whole "WHOLE_ARCHIVE;${libs}")
  set_property(TARGET dvksdk PROPERTY LINK_LIBRARY_OVERRIDE "${whole}")
  target_link_options(dvksdk PRIVATE -Wl,--version-script=${map} ${DVK_NO_UNDEFINED})
  # Installed, it finds the object-storage client beside it; the build
  # tree's copy keeps the build tree's path.
  set_target_properties(dvksdk PROPERTIES LINK_DEPENDS ${map} INSTALL_RPATH "$ORIGIN")
  target_include_directories(dvksdk PUBLIC ${PROJECT_SOURCE_DIR}/include)
endfunction()
