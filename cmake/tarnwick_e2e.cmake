# tarnwick_e2e(<name> <script> <suite> [WINE|I686] [TIMEOUT <seconds>] [ARGS <argument>...])
#
# An end-to-end suite: Python runs tests/e2e/<script> with --suite <suite> (no --suite when
# <suite> is "") and the ARGS. Every script takes --tool, the command that starts the tool under
# test, split as a shell would (so quote a path: "\"$<TARGET_FILE:tarnwick>\""). A suite exits
# with 77 where a tool it needs is missing, which ctest counts as skipped. WINE marks a suite of
# the Windows build under Wine: it is registered only when TARNWICK_WINDOWS_EXE names one and Wine
# is installed, and its deadline allows for the first Wine start, which may create the prefix.
# TARNWICK_WINE_TOOL is the command that starts that build, for --tool. I686 marks the same
# suite of the i686 build (TARNWICK_WIN32_EXE) under the 32-bit loader: registered where both are
# given, it runs only where the kernel runs 32-bit programs itself and is skipped (77), saying so,
# where they need an emulator, too slow for these suites (e2e_i686_wine compares the builds there).
# The suites' shared modules (tests/e2e/harness/) are on PYTHONPATH, so that every suite imports
# them by name.
set(TARNWICK_WINE_TOOL "\"${TARNWICK_HAS_wine}\" \"${TARNWICK_WINDOWS_EXE}\"")
# The i686 build's suites take the 32-bit Wine loader itself, and TARNWICK_WINE32_TOOL starts it.
find_program(TARNWICK_WINE32 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
set(TARNWICK_WINE32_TOOL "\"${TARNWICK_WINE32}\" \"${TARNWICK_WIN32_EXE}\"")

# The Wine prefix complete before the first suite of the Windows build uses it: wineboot makes
# or updates it, and the wine server's -w waits until every process of that making has ended (a
# program started while the prefix is still being made can fail in Wine's own start-up).
if(TARNWICK_WINDOWS_EXE AND TARNWICK_HAS_wine)
    add_test(NAME wine_prefix_ready
             COMMAND sh -c "\"$0\" wineboot --init >/dev/null 2>&1; server=\"$(dirname \"$0\")/wineserver\"; [ -x \"$server\" ] || server=wineserver; exec \"$server\" -w"
                     ${TARNWICK_HAS_wine})
    set_tests_properties(wine_prefix_ready PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 900
                         ENVIRONMENT "WINEDEBUG=-all")
endif()

function(tarnwick_e2e name script suite)
    cmake_parse_arguments(PARSE_ARGV 3 e2e "WINE;I686" "TIMEOUT" "ARGS")
    set(timeout 300)
    set(wine ${TARNWICK_HAS_wine})
    if(e2e_I686)
        if(NOT TARNWICK_WIN32_EXE OR NOT TARNWICK_WINE32)
            return()
        endif()
        set(e2e_WINE ON)
        set(wine "${TARNWICK_WINE32};TARNWICK_I686=1")
    endif()
    if(e2e_WINE)
        if(NOT TARNWICK_WINDOWS_EXE OR NOT TARNWICK_HAS_wine)
            return()
        endif()
        set(timeout 900)
    endif()
    if(e2e_TIMEOUT)
        set(timeout ${e2e_TIMEOUT})
    endif()
    set(suite_option "")
    if(suite)
        set(suite_option --suite ${suite})
    endif()
    add_test(NAME ${name}
             COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/e2e/${script} ${suite_option}
                     ${e2e_ARGS})
    if(e2e_WINE)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
    endif()
    # The suite knows its time, so that a hang guard gives up first and says what it waited for.
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${timeout} ENVIRONMENT
                         "WINEDEBUG=-all;TARNWICK_SUITE_TIMEOUT=${timeout};TARNWICK_WINE=${wine};PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/e2e/harness")
endfunction()
