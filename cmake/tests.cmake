# Test layout, discovered by convention so that each area adds tests without touching this file:
#   tests/support/*.cpp, tests/fakes/*.cpp  -> dorv_test_support (FakeShell, fake providers, temp dirs)
#   tests/fakes/*_main.cpp                   -> one program each (e.g. dorv-fake-providers)
#   tests/<area>/*_test.cpp                  -> dorv_tests_<area>           label "unit"
#   tests/<area>/*_integration_test.cpp      -> dorv_tests_<area>_integration label "integration"
#   tests/<area>/*_gui_test.cpp              -> dorv_tests_<area>_gui       label "gui"
find_package(GTest REQUIRED)
include(GoogleTest)
find_library(GMOCK_LIB gmock REQUIRED)
# cpp-httplib (test fakes only): Debian ships it as a compiled library with its flags in pkg-config.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

file(GLOB DORV_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS tests/support/*.cpp tests/fakes/*.cpp)
list(FILTER DORV_TEST_SUPPORT_SOURCES EXCLUDE REGEX "_main\\.cpp$")
add_library(dorv_test_support STATIC ${DORV_TEST_SUPPORT_SOURCES})
target_include_directories(dorv_test_support PUBLIC tests)
target_link_libraries(dorv_test_support PUBLIC dorv_core GTest::gtest ${GMOCK_LIB} PkgConfig::HTTPLIB)
target_compile_definitions(dorv_test_support PUBLIC
  DORV_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}" DORV_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
dorv_warnings(dorv_test_support)

file(GLOB DORV_FAKE_PROGRAMS CONFIGURE_DEPENDS tests/fakes/*_main.cpp)
foreach(main ${DORV_FAKE_PROGRAMS})
  get_filename_component(stem ${main} NAME_WE)
  string(REGEX REPLACE "_main$" "" stem ${stem})
  string(REPLACE "_" "-" program "dorv-${stem}")
  add_executable(${program} ${main})
  target_link_libraries(${program} PRIVATE dorv_test_support)
endforeach()

function(dorv_test_executable name label sources)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE dorv_test_support GTest::gtest_main)
  if(label STREQUAL "gui")
    target_link_libraries(${name} PRIVATE dorv_gtk_shell)  # the real window
  endif()
  dorv_warnings(${name})
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

file(GLOB DORV_TEST_AREAS LIST_DIRECTORIES true CONFIGURE_DEPENDS tests/*)
foreach(area_dir ${DORV_TEST_AREAS})
  get_filename_component(area ${area_dir} NAME)
  if(NOT IS_DIRECTORY ${area_dir} OR area MATCHES "^(support|fakes|e2e|fuzz)$")
    continue()
  endif()
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${area_dir}/*_test.cpp)
  set(integration ${all})
  list(FILTER integration INCLUDE REGEX "_integration_test\\.cpp$")
  set(gui ${all})
  list(FILTER gui INCLUDE REGEX "_gui_test\\.cpp$")
  set(unit ${all})
  list(FILTER unit EXCLUDE REGEX "_(integration|gui)_test\\.cpp$")
  if(unit)
    dorv_test_executable(dorv_tests_${area} unit "${unit}")
  endif()
  if(integration)
    dorv_test_executable(dorv_tests_${area}_integration integration "${integration}")
  endif()
  if(gui)
    dorv_test_executable(dorv_tests_${area}_gui gui "${gui}")
  endif()
endforeach()

# libFuzzer targets need clang; with another compiler they are built on their own (see tests/fuzz).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/CMakeLists.txt)
  add_subdirectory(tests/fuzz)
endif()
