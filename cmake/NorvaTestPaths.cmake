# The paths a test program needs (the checkout, helper programs, fixtures written at build time)
# reach it through one source the build writes for it, read by testing/test_paths.h. As compile
# definitions they would change every compile command of the program with the checkout's folder,
# and a clone elsewhere (CI's) would miss the compiler cache for all of them.
#
#   norva_test_paths(<test target> <NAME> <path> [<NAME> <path>...])   paths may hold $<...>
#   norva_test_paths_source(<test target>)      once, where the target is made

function(norva_test_paths target)
  set(entries)
  while(ARGN)
    list(POP_FRONT ARGN name value)
    list(APPEND entries "  {\"${name}\", R\"norva(${value})norva\"},")
  endwhile()
  set_property(TARGET ${target} APPEND PROPERTY NORVA_TEST_PATHS ${entries})
endfunction()

function(norva_test_paths_source target)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp)
  file(GENERATE OUTPUT ${file} CONTENT
"// Written by the build: the paths this test program is given.
#include \"testing/test_paths.h\"

namespace norva::test_paths {

const Entry kEntries[] = {
$<TARGET_GENEX_EVAL:${target},$<JOIN:$<TARGET_PROPERTY:${target},NORVA_TEST_PATHS>,\n>>
  {nullptr, nullptr},
};

}  // namespace norva::test_paths
")
  target_sources(${target} PRIVATE ${file} ${PROJECT_SOURCE_DIR}/testing/test_paths.cpp)
endfunction()
