# One folder is one library: its *.cpp files (searched recursively) form the
# library and its *_test.cpp files one GoogleTest program beside it.
#
#   norva_component(NAME <target> [DIR <dir>] [EXCLUDE <regex>...]
#                   [DEPS <targets>...] [TEST_DEPS <targets>...])
function(norva_component)
  cmake_parse_arguments(ARG "" "NAME;DIR" "EXCLUDE;DEPS;TEST_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  set(sources ${all_sources})
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/testdata/")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})

  if(NORVA_TESTING)
    set(tests ${all_sources})
    list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
    foreach(pattern IN LISTS ARG_EXCLUDE)
      list(FILTER tests EXCLUDE REGEX "${pattern}")
    endforeach()
    if(tests)
      add_executable(${ARG_NAME}_tests ${tests})
      target_link_libraries(${ARG_NAME}_tests PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      norva_test_paths_source(${ARG_NAME}_tests)
      norva_test_paths(${ARG_NAME}_tests
        NORVA_SOURCE_DIR "${PROJECT_SOURCE_DIR}"
        NORVA_SHARED_DIR "${PROJECT_SOURCE_DIR}/../shared")
      gtest_discover_tests(${ARG_NAME}_tests
        DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES TIMEOUT ${NORVA_TEST_TIMEOUT})
    endif()
  endif()
endfunction()
