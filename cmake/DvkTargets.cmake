# Helpers that keep every subsystem folder to the same shape:
#   dvk_add_library(NAME SOURCES ... [DEPS ...])   one static library per folder,
#                                                   linked whole into libdvksdk.so
#   dvk_add_test(NAME SOURCES ... [DEPS ...])      a GoogleTest program run by CTest

function(dvk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY DVK_LIBRARY_TARGETS ${name})
endfunction()

function(dvk_add_test name)
  if(NOT DVK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${ARG_PROPERTIES})
endfunction()

# libdvksdk.so: every subsystem library linked whole; the version script decides
# which symbols the host can see.
function(dvk_add_shared_library)
  get_property(libs GLOBAL PROPERTY DVK_LIBRARY_TARGETS)
  set(map ${PROJECT_SOURCE_DIR}/src/dvksdk.map)
  add_library(dvksdk SHARED ${PROJECT_SOURCE_DIR}/src/dvksdk.cpp)
  # Every subsystem archive is linked whole. Linking the targets normally as
  # well brings in their own dependencies; an archive met again after it was
  # linked whole adds nothing. (A library that links another subsystem library
  # cannot go through $<LINK_LIBRARY:WHOLE_ARCHIVE>: CMake refuses the same
  # library with and without the feature.)
  set(whole "LINKER:--whole-archive")
  foreach(lib IN LISTS libs)
    list(APPEND whole "$<TARGET_FILE:${lib}>")
  endforeach()
  list(APPEND whole "LINKER:--no-whole-archive")
  target_link_options(dvksdk PRIVATE ${whole})
  target_link_libraries(dvksdk PRIVATE ${libs})
  target_link_options(dvksdk PRIVATE -Wl,--version-script=${map} -Wl,--no-undefined)
  set_target_properties(dvksdk PROPERTIES LINK_DEPENDS ${map})
  target_include_directories(dvksdk PUBLIC ${PROJECT_SOURCE_DIR}/include)
endfunction()
