# The POSIX console layer: table tests of its pure translations, and the real terminal layer in
# tmux (and the Windows build under Wine) end to end. Included from tests/CMakeLists.txt.

find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(tarnwick_posix_layer_tests
    ${CMAKE_CURRENT_LIST_DIR}/unit/posix_layer_tests.cpp
    ${PROJECT_SOURCE_DIR}/platform/posix/key_decoder.cpp
    ${PROJECT_SOURCE_DIR}/platform/posix/sgr.cpp
)
target_include_directories(tarnwick_posix_layer_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnwick_posix_layer_tests PRIVATE GTest::gtest_main)
gtest_discover_tests(tarnwick_posix_layer_tests DISCOVERY_TIMEOUT 30)
