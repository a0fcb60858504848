# Real windows under Wine: the dialog of quenlith.dll inside a host window of
# the test program, on an Xvfb display of the test's own.
#
# A Wine prefix has one desktop process, which draws on the display of the
# process that started it. Window tests therefore get a prefix of their own,
# where no test without a display starts the desktop, and run one at a time;
# with-xvfb.sh waits for that prefix's Wine processes to end before the next.
set(xvfb ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh)
set(win32_host ${CMAKE_CURRENT_SOURCE_DIR}/win32/win32_host.cpp)
set(QUENLITH_WINEPREFIX_GUI "${CMAKE_BINARY_DIR}/wineprefix-gui")
set(gui_env ${QUENLITH_TEST_ENV})
list(FILTER gui_env EXCLUDE REGEX "^WINEPREFIX=")
list(APPEND gui_env "WINEPREFIX=${QUENLITH_WINEPREFIX_GUI}")

add_test(NAME wine_prefix_gui COMMAND sh -c "wineboot -i >/dev/null 2>&1; wineserver -w")
set_tests_properties(wine_prefix_gui PROPERTIES
  FIXTURES_SETUP wineprefix_gui
  ENVIRONMENT "WINEPREFIX=${QUENLITH_WINEPREFIX_GUI};WINEDEBUG=-all")

function(quenlith_add_window_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES} ${win32_host})
  target_link_libraries(${target} PRIVATE quenlith_core GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_options(${target} PRIVATE -static)
  add_dependencies(${target} quenlith)
endfunction()

function(quenlith_register_window_test name target)
  add_test(NAME ${name} COMMAND ${xvfb} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}> ${ARGN})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wineprefix_gui
    ENVIRONMENT "${gui_env}"
    RESOURCE_LOCK quenlith_wine_display
    TIMEOUT 300)
endfunction()

quenlith_add_window_test(test_ui_window SOURCES win32/settings_window_test.cpp)
quenlith_register_window_test(test_ui_window test_ui_window)

# The language library the tests name in Language.ini.
add_library(quenlith_test_language SHARED win32/language_library.c win32/language_library.rc)
set_target_properties(quenlith_test_language PROPERTIES PREFIX "")
target_link_options(quenlith_test_language PRIVATE -static-libgcc)

# The language tests write appdatadefault.ini beside their program, so that
# program lives in a folder of its own. Its two cases need a process each
# (start-up runs once per process); like all window tests they run one at a time.
quenlith_add_window_test(test_ui_language SOURCES win32/language_test.cpp)
set_target_properties(test_ui_language PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/language-test)
add_dependencies(test_ui_language quenlith_test_language)
quenlith_register_window_test(test_ui_language_library test_ui_language --gtest_filter=LanguageLibrary.*)
quenlith_register_window_test(test_ui_language_missing test_ui_language --gtest_filter=MissingLanguageLibrary.*)
