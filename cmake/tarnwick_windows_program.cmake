# tarnwick_windows_program(<output> <compiler> SOURCES <source>... [DEPENDS <file>...])
#
# A Windows test program: <output> (in the calling folder's build folder) built with <compiler>
# from the sources (and, after DEPENDS, the headers they include), static, as the tool is.
# TARNWICK_MINGW_CXX is the x86_64 mingw-w64 compiler where there is one.
find_program(TARNWICK_MINGW_CXX x86_64-w64-mingw32-g++)

function(tarnwick_windows_program output compiler)
    cmake_parse_arguments(program "" "" "SOURCES;DEPENDS" ${ARGN})
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${output}
                       COMMAND ${compiler} -std=c++17 -O2 -Wall -Wextra -Werror -static
                               -DWIN32_LEAN_AND_MEAN -DNOMINMAX -I${PROJECT_SOURCE_DIR}
                               -o ${CMAKE_CURRENT_BINARY_DIR}/${output} ${program_SOURCES}
                       DEPENDS ${program_SOURCES} ${program_DEPENDS}
                       COMMENT "Building ${output} with mingw-w64")
endfunction()
