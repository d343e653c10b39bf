# The Windows build, cross-built with MinGW-w64 (cmake/mingw-w64.cmake) and tested under Wine. The
# Windows backend of the platform layer is under way: so far this build holds the rules that are
# pure functions (paths, program search, command-line quoting, JSON text), the backend's
# environment and files (with the atomic save), and their tests, which also check the quoting against the system's own parser.
add_library(velmora_rules STATIC
  src/platform/path_rules.cpp
  src/platform/program_rules.cpp
  src/platform/portable.cpp
  src/platform/win32_text.cpp
  src/platform/win32_environment.cpp
  src/platform/win32_files.cpp
  src/common/json_text.cpp
  src/common/percent_encoding.cpp
)
target_include_directories(velmora_rules PUBLIC src)
set(warnings -Wall -Wextra $<$<BOOL:${VELMORA_WERROR}>:-Werror>)
target_compile_options(velmora_rules PRIVATE ${warnings})

# Debian's Boost headers through a directory that holds only a link to them.
set(boost_include "${CMAKE_BINARY_DIR}/boost-include")
file(MAKE_DIRECTORY "${boost_include}")
file(CREATE_LINK /usr/include/boost "${boost_include}/boost" SYMBOLIC)
target_include_directories(velmora_rules SYSTEM PUBLIC "${boost_include}")

if(VELMORA_TESTS)
  # GoogleTest from Debian's sources, built with the cross compiler.
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  add_executable(windows_unit_tests
    tests/path_rules_test.cpp
    tests/windows_program_rules_test.cpp
    tests/json_text_test.cpp
    tests/environment_test.cpp
    tests/files_test.cpp
    tests/atomic_replace_test.cpp
    tests/support/temp_dir.cpp
    tests/support/wine.cpp
  )
  target_include_directories(windows_unit_tests PRIVATE tests)
  target_link_libraries(windows_unit_tests PRIVATE velmora_rules GTest::gtest_main)
  target_compile_options(windows_unit_tests PRIVATE ${warnings})
  target_link_options(windows_unit_tests PRIVATE -static)
  target_link_libraries(windows_unit_tests PRIVATE shell32)
  enable_testing()
  include(GoogleTest)
  gtest_add_tests(TARGET windows_unit_tests)
endif()
