# Run by cpack while it fills the source package (see cpack_project.cmake): writes the package's
# SOURCE_DATE_EPOCH file into the package's top folder.
execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/source-date.sh
                OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "no time stamp for the source package")
endif()
file(WRITE ${CMAKE_INSTALL_PREFIX}/SOURCE_DATE_EPOCH "${epoch}\n")
