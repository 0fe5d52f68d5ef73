# ridor_add_test(NAME LABEL area [DISPLAY] SOURCES... LIBS ...)
# ridor_add_test(NAME LABEL area COMMAND program args...)
# The one way tests are added, so every test carries its area as a label
# (scripts/test fails on a test without one). The first form is a GoogleTest
# program: each test case runs in its own process (gtest_discover_tests), so
# the process-wide singletons of the SDK start fresh for every case. The
# second is one test that runs a program and passes when it exits with 0.

# How many times slower this build runs than the default one. The sanitizer
# builds scale by it every wait for something to happen: the one limit on a
# test's waits (testsupport/wait.h, given as RIDOR_TEST_TIME_SCALE), each
# test's time-out, which stays twice that limit, and the console's waits for
# a screen or an answer (given as RIDOR_TIME_SCALE), which tests' scripts use.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
  set(RIDOR_TIME_SCALE 4)
elseif(RIDOR_SANITIZE)
  set(RIDOR_TIME_SCALE 2)
else()
  set(RIDOR_TIME_SCALE 1)
endif()
math(EXPR RIDOR_TEST_TIMEOUT "120 * ${RIDOR_TIME_SCALE}")

function(ridor_add_test name)
  # DISPLAY: the tests need a display (a browser engine); they run through
  # cmake/with-display, which starts a virtual X server when there is none.
  cmake_parse_arguments(T "DISPLAY" "LABEL" "SOURCES;LIBS;COMMAND" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "ridor_add_test(${name}): LABEL is required (the test's area, for ctest -L)")
  endif()
  if(T_COMMAND)
    add_test(NAME ${name} COMMAND ${T_COMMAND})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${RIDOR_TEST_TIMEOUT} LABELS ${T_LABEL})
    return()
  endif()
  # A build whose run leaves the display tests out (ThreadSanitizer's: GTK and WebKitGTK are
  # not built for it) defines them, but builds them only when asked and runs none.
  set(skipped FALSE)
  if(T_DISPLAY AND NOT RIDOR_DISPLAY_TESTS)
    set(skipped TRUE)
  endif()
  if(skipped)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${name} ${T_SOURCES})
  endif()
  # The tests' own code is compiled without optimisation in every build: it only drives the
  # code under test (which keeps its build's flags), and optimising test bodies costs much of
  # the build's time.
  target_compile_options(${name} PRIVATE -O0)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(skipped)
    return()
  endif()
  target_compile_definitions(${name} PRIVATE RIDOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             RIDOR_BINARY_DIR="${PROJECT_BINARY_DIR}"
                                             RIDOR_TEST_TIME_SCALE=${RIDOR_TIME_SCALE})
  # Leaks of the system's toolkit libraries (GTK, WebKitGTK, fontconfig) are
  # not ours: programs a test starts may open web pages too.
  set(properties TIMEOUT ${RIDOR_TEST_TIMEOUT} LABELS ${T_LABEL} ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan-system-libraries.supp")
  if(T_DISPLAY)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
                                             "${PROJECT_SOURCE_DIR}/cmake/with-display")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  if(T_DISPLAY)
    # The discovered tests are also labelled "display" (GTK and WebKitGTK are
    # not built for ThreadSanitizer, whose run leaves them out). A list cannot
    # pass through the discovery's properties, so a file read after the
    # discovered tests sets both labels (setting properties there drops the
    # environment the discovery gave, so it is given again).
    set(labels "${CMAKE_CURRENT_BINARY_DIR}/${name}_display_labels.cmake")
    file(WRITE "${labels}"
         "foreach(t IN LISTS ${name}_TESTS)\n"
         "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABEL};display\"\n"
         "    ENVIRONMENT \"LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan-system-libraries.supp\")\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels}")
  endif()
endfunction()
