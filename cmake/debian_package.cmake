# The POSIX install and its .deb. Included from the top CMakeLists.txt for non-Windows builds.
#
# Debian's policy shapes the layout: paths from GNUInstallDirs, the man page and the change log
# gzipped, the copyright file beside them. gzip -n leaves out the file's name and time, so the
# compressed files depend on their content only and the package stays reproducible.
include(GNUInstallDirs)

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_file(doc/tarnwick.1.in tarnwick.1 @ONLY)
# Debian's change log of a native package: the list of the newest CHANGELOG section, reworded
# into Debian's format.
function(tarnwick_newest_changes result)
    file(STRINGS CHANGELOG lines)
    set(sections 0)
    set(changes "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^## ")
            math(EXPR sections "${sections} + 1")
        elseif(sections EQUAL 1 AND line MATCHES "^- (.*)")
            string(APPEND changes "  * ${CMAKE_MATCH_1}\n")
        elseif(sections EQUAL 1 AND line MATCHES "^  (.*)")
            string(APPEND changes "    ${CMAKE_MATCH_1}\n")
        endif()
    endforeach()
    set(${result} "${changes}" PARENT_SCOPE)
endfunction()
tarnwick_newest_changes(TARNWICK_CHANGES)
configure_file(doc/debian-changelog.in changelog @ONLY)
add_custom_command(OUTPUT tarnwick.1.gz changelog.gz
                   COMMAND gzip -9nkf tarnwick.1 changelog
                   DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1
                           ${CMAKE_CURRENT_BINARY_DIR}/changelog
                   WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_custom_target(tarnwick_documents ALL DEPENDS tarnwick.1.gz changelog.gz)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz doc/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tarnwick connects to a TCP service, sends it nothing, shuts down its own\n"
    "sending direction and reads whatever the service sends until it closes.\n"
    "It reports SUCCESS, or the service's greeting (a mail server's welcome, an\n"
    "SSH banner), and an exit code that shell scripts can test: a quick check\n"
    "for a service's response and for firewall blocks.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarnwick Team <team@tarnwick.example>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
