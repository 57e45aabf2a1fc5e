# Read by cpack for every package it makes. The source package carries the time stamp of the
# commit it was made from, so that scripts/package.sh run in the unpacked tree, which has no
# repository, gives the same packages as a build of that commit.
if(CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME)
    set(CPACK_INSTALL_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/source_date.cmake)
endif()
