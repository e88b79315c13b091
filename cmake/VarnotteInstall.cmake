# Installation on Linux (cmake --install, and the Debian package CPack makes from it).
#
# libVarnotte.so, the header and the tool go where every program finds them. The software
# device's libCRYP_API.so and libdecodecert.so go into a private folder beside the module:
# vendors ship device libraries of the same names, so ours must never be found by a program
# that looks for theirs. The module finds them by its run path, the tool finds the module by
# its own, both relative, so an unpacked package works wherever it stands.
if(WIN32 OR NOT TARGET Varnotte)
    return()
endif()

set(CMAKE_INSTALL_DOCDIR share/doc/varnotte CACHE PATH "documentation folder")
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VARNOTTE_INSTALL_DEVICEDIR ${CMAKE_INSTALL_LIBDIR}/varnotte)
set(VARNOTTE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Varnotte)

set_target_properties(Varnotte PROPERTIES INSTALL_RPATH "$ORIGIN/varnotte")
install(TARGETS Varnotte EXPORT VarnotteTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${VARNOTTE_ROOT}/include/varnotte.h ${VARNOTTE_ROOT}/include/varnotte_softdevice.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

foreach(lib CRYP_API decodecert)
    if(TARGET ${lib})
        install(TARGETS ${lib} LIBRARY DESTINATION ${VARNOTTE_INSTALL_DEVICEDIR})
    endif()
endforeach()
# The device library over PKCS#11 has the same name again: a folder of its own, which a host
# puts before the run path with LD_LIBRARY_PATH to sign with a real token.
if(TARGET p11_CRYP_API)
    install(TARGETS p11_CRYP_API LIBRARY DESTINATION ${VARNOTTE_INSTALL_DEVICEDIR}/pkcs11)
endif()

if(TARGET varnotte)
    file(RELATIVE_PATH tool_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(varnotte PROPERTIES INSTALL_RPATH "$ORIGIN/${tool_to_lib}")
    install(TARGETS varnotte RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

    # The man page is the tool's own --help, each command's, and the sections of varnotte.h2m,
    # made when installing, so builds need no help2man.
    find_program(VARNOTTE_HELP2MAN help2man)
    if(VARNOTTE_HELP2MAN)
        set(man ${CMAKE_BINARY_DIR}/man/varnotte.1)
        install(CODE "
            file(MAKE_DIRECTORY \"${CMAKE_BINARY_DIR}/man\")
            execute_process(COMMAND \"${CMAKE_COMMAND}\" \"-DTOOL=$<TARGET_FILE:varnotte>\"
                    \"-DHELP2MAN=${VARNOTTE_HELP2MAN}\" -DVERSION=${PROJECT_VERSION}
                    \"-DSOURCE=${VARNOTTE_ROOT}/tools/varnotte/varnotte.h2m\"
                    \"-DOUTPUT=${man}\" -P \"${VARNOTTE_ROOT}/tools/varnotte/man_page.cmake\"
                RESULT_VARIABLE rc)
            if(NOT rc EQUAL 0)
                message(FATAL_ERROR \"the man page failed: \${rc}\")
            endif()
            execute_process(COMMAND gzip -9nf \"${man}\")")
        install(FILES ${man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endif()

# pkg-config, written when installing: the prefix is the one installed to (cmake --install
# --prefix may differ from the configured one). find_package(Varnotte) finds its files relative
# to itself.
install(CODE "
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${VARNOTTE_ROOT}/cmake/templates/varnotte.pc.in\"
                   \"${CMAKE_BINARY_DIR}/pkgconfig/varnotte.pc\" @ONLY)")
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/varnotte.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(EXPORT VarnotteTargets NAMESPACE Varnotte:: DESTINATION ${VARNOTTE_INSTALL_CMAKEDIR})
configure_package_config_file(${VARNOTTE_ROOT}/cmake/templates/VarnotteConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/cmake/VarnotteConfig.cmake
                              INSTALL_DESTINATION ${VARNOTTE_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/VarnotteConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/VarnotteConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/VarnotteConfigVersion.cmake
        DESTINATION ${VARNOTTE_INSTALL_CMAKEDIR})

install(FILES ${VARNOTTE_ROOT}/README.md ${VARNOTTE_ROOT}/SECURITY.md
              ${VARNOTTE_ROOT}/docs/host-README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${VARNOTTE_ROOT}/softdevice/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME softdevice-README.md)
# What Debian wants in every package's documents: the machine-readable copyright file, and a
# native package's changelog.gz.
install(FILES ${VARNOTTE_ROOT}/cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
configure_file(${VARNOTTE_ROOT}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
               @ONLY)
install(CODE "execute_process(COMMAND gzip -9nkf \"${CMAKE_BINARY_DIR}/debian/changelog\")")
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB performance ${VARNOTTE_ROOT}/docs/performance.md)
if(performance)
    install(FILES ${performance} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
file(GLOB example_invoices ${VARNOTTE_ROOT}/examples/*.xml)
install(FILES ${example_invoices} ${VARNOTTE_ROOT}/examples/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY ${VARNOTTE_ROOT}/examples/host DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Debian package: cpack -G DEB in a build configured with -DCMAKE_INSTALL_PREFIX=/usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnotte)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Varnotte developers <varnotte@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "invoice signing module, software signing device and command-line tool")
set(CPACK_PACKAGE_DESCRIPTION
    "libVarnotte.so signs invoices and verifies their signatures through a\n\
signing device; the varnotte tool makes it usable from a shell. A software\n\
signing device is included, in a folder of the package's own.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ldconfig by the trigger, not called from maintainer scripts (CPack's own postinst and postrm
# would call it; these do nothing else).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${VARNOTTE_ROOT}/cmake/debian/triggers"
    "${VARNOTTE_ROOT}/cmake/debian/postinst" "${VARNOTTE_ROOT}/cmake/debian/postrm")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME varnotte)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/dist)
include(CPack)
