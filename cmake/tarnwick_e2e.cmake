# tarnwick_e2e(<name> <script> <suite> [WINE] [TIMEOUT <seconds>] [ARGS <argument>...])
#
# An end-to-end suite: Python runs tests/e2e/<script> with --suite <suite> (no --suite when
# <suite> is "") and the ARGS. Every script takes --tool, the command that starts the tool under
# test, split as a shell would (so quote a path: "\"$<TARGET_FILE:tarnwick>\""). A suite exits
# with 77 where a tool it needs is missing, which ctest counts as skipped. WINE marks a suite of
# the Windows build under Wine: it is registered only when TARNWICK_WINDOWS_EXE names one and Wine
# is installed, and its deadline allows for the first Wine start, which may create the prefix.
# TARNWICK_WINE_TOOL is the command that starts that build, for --tool. The suites' shared
# modules (tests/e2e/harness/) are on PYTHONPATH, so that every suite imports them by name.
set(TARNWICK_WINE_TOOL "\"${TARNWICK_HAS_wine}\" \"${TARNWICK_WINDOWS_EXE}\"")

function(tarnwick_e2e name script suite)
    cmake_parse_arguments(PARSE_ARGV 3 e2e "WINE" "TIMEOUT" "ARGS")
    set(timeout 300)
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
    # The suite knows its time, so that a hang guard gives up first and says what it waited for.
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${timeout} ENVIRONMENT
                         "WINEDEBUG=-all;TARNWICK_SUITE_TIMEOUT=${timeout};TARNWICK_WINE=${TARNWICK_HAS_wine};PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/e2e/harness")
endfunction()
