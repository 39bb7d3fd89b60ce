# zv_add_test(NAME name LABEL component [PARSER] SOURCES ... LIBS ...)
# PARSER marks tests of parsers of outside data: the test command runs them again
# under AddressSanitizer and UBSan (target parser_tests builds just those).
include(GoogleTest)
set_property(GLOBAL PROPERTY ZV_PARSER_TESTS "")

function(zv_add_test)
  cmake_parse_arguments(T "PARSER" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  set(labels ${T_LABEL})
  if(T_PARSER)
    list(APPEND labels parser)
    set_property(GLOBAL APPEND PROPERTY ZV_PARSER_TESTS ${T_NAME})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES LABELS "${labels}" ENVIRONMENT "ZV_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
endfunction()

function(zv_finish_tests)
  get_property(parsers GLOBAL PROPERTY ZV_PARSER_TESTS)
  add_custom_target(parser_tests)
  if(parsers)
    add_dependencies(parser_tests ${parsers})
  endif()
endfunction()
