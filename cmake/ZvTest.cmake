# zv_add_test(NAME name LABEL component [PARSER] SOURCES ... LIBS ...)
# PARSER marks tests of parsers of outside data: the test command runs them again
# under AddressSanitizer and UBSan (target parser_tests builds just those).
# SERIAL runs the tests alone: for timing-bound tests that a loaded machine makes flaky.
include(GoogleTest)
set_property(GLOBAL PROPERTY ZV_PARSER_TESTS "")

function(zv_add_test)
  cmake_parse_arguments(T "PARSER;SERIAL" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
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
    TEST_LIST ${T_NAME}_TESTS
    PROPERTIES ENVIRONMENT "ZV_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  # Discovery flattens list-valued properties, so the labels are set by a script that
  # CTest runs after the discovered tests were added.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  set(serial "")
  if(T_SERIAL)
    set(serial " RUN_SERIAL TRUE")
  endif()
  file(WRITE ${label_script}
    "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${labels}\"${serial})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

function(zv_finish_tests)
  get_property(parsers GLOBAL PROPERTY ZV_PARSER_TESTS)
  add_custom_target(parser_tests)
  if(parsers)
    add_dependencies(parser_tests ${parsers})
  endif()
endfunction()
