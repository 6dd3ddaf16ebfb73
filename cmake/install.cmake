# Installation (`cmake --install`, `make install`) and the Debian package
# (`make package`).
include(GNUInstallDirs)

install(TARGETS lumorx lumotx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/lumorx.1 docs/lumotx.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md docs/notes.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where the installed README's picture of a loss map points.
install(FILES docs/loss-map-example.svg docs/sweep-example.svg DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

if(LUMO_SETCAP)
  install(CODE "set(LUMORX \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lumorx\")")
  install(SCRIPT cmake/setcap.cmake)
endif()

# The Debian package: the same files under /usr, with the manual pages and
# the changelog compressed, the copyright file, and a postinst that gives
# lumorx its capability.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "The lumo authors <maintainers@users.noreply.c-seed-abfeb4bf.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UDP burst-loss meter")
set(CPACK_PACKAGE_DESCRIPTION
  "lumotx announces a burst of UDP datagrams to lumorx and sends it from up to
100 threads at once, each from a socket of its own, without pacing. lumorx
counts the datagrams of the burst that arrive and prints the expected and the
received count; the difference is the loss on the path.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libcap2-bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian_files.cmake)
set(LUMO_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(LUMO_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
set(LUMO_MAN_DIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
  "set(LUMO_PACKAGING_DIR \"${LUMO_PACKAGING_DIR}\")\n"
  "set(LUMO_DOC_DIR \"${LUMO_DOC_DIR}\")\n"
  "set(LUMO_MAN_DIR \"${LUMO_MAN_DIR}\")\n")
include(CPack)
