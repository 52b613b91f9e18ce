# corvane_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per unit; tests are discovered after the build.
function(corvane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(CORVANE_NO_UNIT_TESTS)
    # Declared, so that a folder's settings for it still apply, but never built.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
