# The end-to-end probe cases once more, with the native tool under valgrind's memcheck. An invalid
# read or write, a jump on an uninitialised value or a block definitely lost makes valgrind end the
# tool with 99, which no case expects. Messages still begin with the tool's own path, which is its
# argv[0] under valgrind too. Not in the sanitizer build: valgrind cannot host the sanitizers'
# runtime. Included from tests/CMakeLists.txt.
if(TARNWICK_SANITIZE)
    return()
endif()
find_program(TARNWICK_VALGRIND valgrind)
if(NOT TARNWICK_VALGRIND)
    message(WARNING "valgrind not found (Debian: valgrind): e2e_probe_valgrind is not run")
    return()
endif()
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME e2e_probe_valgrind
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e/probe_test.py
                 --tool "\"${TARNWICK_VALGRIND}\" --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite -q \"$<TARGET_FILE:tarnwick>\""
                 --program-path $<TARGET_FILE:tarnwick>)
set_tests_properties(e2e_probe_valgrind PROPERTIES TIMEOUT 600)
