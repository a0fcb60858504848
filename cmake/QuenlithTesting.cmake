# Test registration shared by every test folder.
#
# Natively each GoogleTest case becomes a CTest test. Under Wine every process
# start costs seconds, so each cross-built test binary is one CTest test that
# depends on a fixture creating the Wine prefix once.
include(GoogleTest)

set(QUENLITH_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
# Module start-up creates its host data folders under the common
# application-data folder at the first entry point; natively that folder is
# kept inside the build tree (under Wine the prefix's C:\ProgramData serves).
set(QUENLITH_TEST_ENV "QUENLITH_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
    "QUENLITH_COMMON_APPDATA=${CMAKE_BINARY_DIR}/test-appdata")
if(CMAKE_CROSSCOMPILING)
  list(APPEND QUENLITH_TEST_ENV "WINEPREFIX=${QUENLITH_WINEPREFIX}" "WINEDEBUG=-all")
  add_test(NAME wine_prefix
           COMMAND sh -c "wineboot -i >/dev/null 2>&1; wineserver -w")
  set_tests_properties(wine_prefix PROPERTIES
    FIXTURES_SETUP wineprefix
    ENVIRONMENT "WINEPREFIX=${QUENLITH_WINEPREFIX};WINEDEBUG=-all")
endif()

# quenlith_add_test(<name> LIBS <libs...> SOURCES <files...>)
function(quenlith_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(CMAKE_CROSSCOMPILING)
    target_link_options(${name} PRIVATE -static)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED wineprefix
      ENVIRONMENT "${QUENLITH_TEST_ENV}"
      TIMEOUT 900)
  else()
    # The environment is a list, which gtest_discover_tests' PROPERTIES would
    # split into separate arguments (only the first variable would be set):
    # a CTest script run after the discovered tests sets it on all of them.
    gtest_discover_tests(${name} TEST_LIST ${name}_TESTS DISCOVERY_TIMEOUT 60)
    set(env_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
    file(WRITE ${env_script}
         "if(${name}_TESTS)\n"
         "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${QUENLITH_TEST_ENV}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
  endif()
endfunction()
