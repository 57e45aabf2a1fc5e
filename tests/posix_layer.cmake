# The POSIX console layer: table tests of its pure translations, and the real terminal layer in
# tmux (and the Windows build under Wine) end to end. Included from tests/CMakeLists.txt.

if(GTest_FOUND)
include(GoogleTest)

add_executable(tarnwick_posix_layer_tests
    ${CMAKE_CURRENT_LIST_DIR}/unit/posix_layer_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/unit/terminal_model_tests.cpp
    ${PROJECT_SOURCE_DIR}/platform/posix/key_decoder.cpp
    ${PROJECT_SOURCE_DIR}/platform/posix/sgr.cpp
    ${PROJECT_SOURCE_DIR}/platform/posix/cursor_model.cpp
    ${PROJECT_SOURCE_DIR}/platform/posix/inert_text.cpp
    ${PROJECT_SOURCE_DIR}/platform/posix/text_mode.cpp
)
target_include_directories(tarnwick_posix_layer_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnwick_posix_layer_tests PRIVATE GTest::gtest_main)
gtest_discover_tests(tarnwick_posix_layer_tests DISCOVERY_TIMEOUT 30)
endif()
if(NOT Python3_FOUND)
    return()
endif()

# A driver that runs console library steps named on its command line on the real platform.
add_executable(tarnwick_console_driver ${CMAKE_CURRENT_LIST_DIR}/e2e/console_driver.cpp)
target_link_libraries(tarnwick_console_driver PRIVATE tarnwick_console tarnwick_terminal)

# End to end: without a terminal (always runs), in tmux, and the Windows build under Wine in tmux.
# The last two skip (77) where tmux, Wine or the Windows build are missing.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(TARNWICK_WINDOWS_EXE "" CACHE FILEPATH "The Windows build of the tool, for the tests under Wine")
set(console_e2e ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e/console_tmux_test.py)
add_test(NAME console_layer_without_terminal
         COMMAND ${console_e2e} --suite pipes --driver $<TARGET_FILE:tarnwick_console_driver>)
add_test(NAME console_layer_tmux
         COMMAND ${console_e2e} --suite tmux --driver $<TARGET_FILE:tarnwick_console_driver>
                 --tool $<TARGET_FILE:tarnwick>)
add_test(NAME console_layer_wine_tmux
         COMMAND ${console_e2e} --suite wine --windows-exe "${TARNWICK_WINDOWS_EXE}")
set_tests_properties(console_layer_without_terminal console_layer_tmux console_layer_wine_tmux
                     PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
