# The Windows build's tests, run under wine through the cross-compiling
# emulator (scripts/wine-run). The POSIX-only support (fork, loopback servers,
# dropping privileges) stays out; the suites that need servers run from the
# Linux build against the Windows stavemill (tests/wine).

add_library(tirnel_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/gtest_main.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/support/scratch_dir.cpp)
target_include_directories(tirnel_test_support PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests
                                                      ${TIRNEL_GENERATED_DIR})
target_link_libraries(tirnel_test_support PUBLIC tirnel_patcher tirnel_telemetry tirnel_minisign
                                                 GTest::gtest GTest::gmock)

function(tirnel_wine_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tirnel_test_support)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300 LABELS wine)
endfunction()

file(GLOB _win32_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/win32/*_test.cpp)
tirnel_wine_test(platform_tests ${_win32_tests})
# The child that the lock and process tests start, found beside the suite.
add_executable(win32_test_child ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_child.cpp)
target_link_libraries(win32_test_child PRIVATE tirnel_platform)
add_dependencies(platform_tests win32_test_child)

# The portable unit suites: the proxy list, NTFS's name rule, claimed temporary files and
# the object store, formats, validation, the join walk's roots, the paths that meet on
# Windows, hashing, errors, progress, telemetry records and signatures.
set(_portable)
foreach(t platform/proxy_list platform/ntfs_names patcher/claimed_temps patcher/error patcher/hashing
          patcher/json_reader patcher/manifest patcher/object_store patcher/progress
          patcher/time_scale patcher/validate patcher/walk_roots patcher/name_clash patcher/http
          telemetry/event
          telemetry/uuid minisign/base64 minisign/minisign minisign/utf8)
  list(APPEND _portable ${CMAKE_SOURCE_DIR}/src/${t}_test.cpp)
endforeach()
tirnel_wine_test(portable_tests ${_portable})

# The launcher core's own unit suites (the command suite needs the loopback
# servers of tests/support, which are POSIX).
file(GLOB _core_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/launcher/*_test.cpp
                                        ${CMAKE_SOURCE_DIR}/src/graphics/*_test.cpp)
tirnel_wine_test(launcher_core_tests ${_core_tests})
target_link_libraries(launcher_core_tests PRIVATE tirnel_launcher_core)

# Packing on Windows: reparse points by kind, through the test seam of the
# attribute lookup.
tirnel_wine_test(windows_pack_tests ${CMAKE_CURRENT_SOURCE_DIR}/windows/pack_test.cpp)

# The game launch from an install folder outside ASCII, against a loopback
# server of the test's own and the platform suite's child as the game.
tirnel_wine_test(windows_launch_tests ${CMAKE_CURRENT_SOURCE_DIR}/windows/launch_test.cpp)
target_link_libraries(windows_launch_tests PRIVATE tirnel_launcher_core ws2_32)
add_dependencies(windows_launch_tests win32_test_child)
