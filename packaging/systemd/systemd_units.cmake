# The systemd units of the FastCGI mode: kavrel-fastcgi@.socket and kavrel-fastcgi@.service,
# whose ExecStart names the kavrelrun of the same installation. The service's file is written
# when it is installed, for the prefix of that installation (/usr for the .deb, whatever
# `cmake --install --prefix` says otherwise), into the folder systemd reads for that prefix:
# Debian's package folder (pkg-config's systemdsystemunitdir) for /usr, PREFIX/lib/systemd/system
# for any other.

set(kavrel_systemd_source ${CMAKE_CURRENT_LIST_DIR})
set(kavrel_systemd_dir ${CMAKE_BINARY_DIR}/systemd)

# The units as an installation under CMAKE_INSTALL_PREFIX has them, for the tests.
set(KAVREL_UNIT_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
configure_file(${kavrel_systemd_source}/kavrel-fastcgi@.service.in ${kavrel_systemd_dir}/kavrel-fastcgi@.service
               @ONLY)
configure_file(${kavrel_systemd_source}/kavrel-fastcgi@.socket ${kavrel_systemd_dir}/kavrel-fastcgi@.socket
               COPYONLY)

if(NOT DEFINED KAVREL_SYSTEMD_UNIT_DIR)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(kavrel_systemd_pc_dir systemd systemdsystemunitdir)
  endif()
  if(NOT kavrel_systemd_pc_dir)
    set(kavrel_systemd_pc_dir /usr/lib/systemd/system)
  endif()
  set(KAVREL_SYSTEMD_UNIT_DIR ${kavrel_systemd_pc_dir} CACHE PATH
      "Where an installation under /usr (the .deb) puts its systemd units")
endif()

if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(kavrel_unit_bindir "${CMAKE_INSTALL_BINDIR}")
else()
  set(kavrel_unit_bindir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
endif()
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(kavrel_unit_dir \"${KAVREL_SYSTEMD_UNIT_DIR}\")
  else()
    set(kavrel_unit_dir \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  endif()
  set(KAVREL_UNIT_BINDIR \"${kavrel_unit_bindir}\")
  configure_file(\"${kavrel_systemd_source}/kavrel-fastcgi@.service.in\"
                 \"${kavrel_systemd_dir}/installed/kavrel-fastcgi@.service\" @ONLY)
  file(INSTALL DESTINATION \"\${kavrel_unit_dir}\" TYPE FILE
       FILES \"${kavrel_systemd_source}/kavrel-fastcgi@.socket\"
             \"${kavrel_systemd_dir}/installed/kavrel-fastcgi@.service\")
")
