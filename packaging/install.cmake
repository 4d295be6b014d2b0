# Where an installation puts everything (cmake --install, and the .deb through CPack): the
# programs in bin, the setup library with its SONAME in lib, its public headers in include, the
# sample product under share/kavrel, the man pages and the documents (with the example settings).

install(TARGETS kavrelrun kavrel-install RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kavrel-mail)
  install(TARGETS kavrel-mail RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS kavrelsetup
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/setup/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/product/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kavrel/product)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/examples/site.ini DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/man_pages.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/systemd/systemd_units.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/debian_package.cmake)
endif()
