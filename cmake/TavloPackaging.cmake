# Debian packages of Tavlo, made by `cpack -G DEB` in a build folder:
#
#   libtavlo-dev  the headers, the static library, the CMake package and the
#                 pkg-config files, and the API reference (component "dev").
#   tavlo-bot     tavlo-bot and tavlo-replay, their manual pages, the systemd
#                 unit tavlo-bot@.service and /etc/tavlo-bot/example.toml
#                 (component "bot").
#
# An install rule without a COMPONENT lands in libtavlo-dev (the default
# component is "dev"; programs/ sets "bot" for itself), so a new header,
# library or .pc file joins the -dev package without a change here. A
# component other than these two stops the configuration: it would be left
# out of every package.
#
# The library is static, so there is no runtime package: see the README
# ("Install from packages") for why.

set(TAVLO_PACKAGE_MAINTAINER "Tavlo developers <tavlo-devel@example.org>" CACHE STRING
    "The Maintainer field of the Debian packages (Name <address>)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavlo)
set(CPACK_PACKAGE_VENDOR "Tavlo developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package has a synopsis of its own, the first line of its description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVLO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtavlo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# What the installed headers include and what the static library links.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libasio-dev, libssl-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "event-driven IRC and DCC components for C++20 bots
Tavlo gives a host program embeddable components that run on its single
thread: iRC (one connection to one IRC server), DCC (one direct peer
connection) and DccOffer (the offering side of DCC), on standalone Asio.
.
This package holds the headers, the static library, the CMake package
(find_package(Tavlo)), the pkg-config file tavlo.pc and the API reference.")

set(CPACK_DEBIAN_BOT_PACKAGE_NAME tavlo-bot)
set(CPACK_DEBIAN_BOT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_BOT_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles)
set(CPACK_DEBIAN_BOT_DESCRIPTION
    "IRC bot on the Tavlo components, run as a systemd service
tavlo-bot joins its channels, answers !ping and !echo and the usual CTCP
requests, accepts DCC CHAT and DCC SEND, serves a folder of files, logs in
by SASL or through a bouncer and reconnects when the connection is lost.
.
The template unit tavlo-bot@.service runs one bot per configuration file
/etc/tavlo-bot/NAME.toml, sandboxed, with its secrets as credentials.
tavlo-replay shows what an iRC component makes of recorded server bytes.")

# Each package's /usr/share/doc/PACKAGE: the copyright file and a Debian
# changelog, compressed the way Debian does (gzip -9n: no name, no time).
string(TIMESTAMP TAVLO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP TAVLO_COPYRIGHT_YEAR "%Y" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${CMAKE_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
find_program(TAVLO_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND ${TAVLO_GZIP} -9 -n -k -f ${CMAKE_BINARY_DIR}/debian/changelog.Debian
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian VERBATIM)
add_custom_target(tavlo_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
foreach(component IN ITEMS dev bot)
  string(TOUPPER ${component} upper)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
          DESTINATION ${doc_dir} COMPONENT ${component})
endforeach()

# `cmake --install --strip` and cpack strip the debug sections of the static
# libraries (libtavlo.a, libtavlo-testing.a, ...) as Debian's own packages do,
# keeping their symbols. Last of the install rules, so every library is there.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  file(GLOB archives \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libtavlo*.a\")
  foreach(archive IN LISTS archives)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --remove-section=.note
      --enable-deterministic-archives \"\${archive}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()" COMPONENT dev)

get_cmake_property(TAVLO_INSTALL_COMPONENTS COMPONENTS)
foreach(component IN LISTS TAVLO_INSTALL_COMPONENTS)
  if(NOT component MATCHES "^(dev|bot)$")
    message(FATAL_ERROR "install component '${component}' is in no Debian package: use dev (libtavlo-dev) "
                        "or bot (tavlo-bot), or add a package for it in cmake/TavloPackaging.cmake")
  endif()
endforeach()
set(CPACK_COMPONENTS_ALL dev bot)
include(CPack)
