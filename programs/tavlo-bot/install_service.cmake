# Installs the systemd unit and the example configuration of tavlo-bot. Run at
# install time, so the paths follow the prefix of that install (cpack installs
# under /usr): the configuration goes to /etc/tavlo-bot for /usr and to
# PREFIX/etc/tavlo-bot otherwise, and the unit starts PREFIX/BINDIR/tavlo-bot.
#
# Set by the install rule before this script: TAVLO_BINDIR, TAVLO_UNIT_TEMPLATE,
# TAVLO_UNIT_FOLDER (where the unit is written first), TAVLO_EXAMPLE_CONFIG.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(TAVLO_BOT_CONFIG_DIR "/etc/tavlo-bot")
else()
  set(TAVLO_BOT_CONFIG_DIR "${prefix}/etc/tavlo-bot")
endif()
set(TAVLO_BOT_PROGRAM "${prefix}/${TAVLO_BINDIR}/tavlo-bot")
# One unit file per destination: cpack and an install elsewhere may run at once.
string(MD5 destination "$ENV{DESTDIR}|${prefix}")
set(unit "${TAVLO_UNIT_FOLDER}/${destination}/tavlo-bot@.service")
configure_file("${TAVLO_UNIT_TEMPLATE}" "${unit}" @ONLY)
file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE FILES "${unit}")
file(INSTALL DESTINATION "${TAVLO_BOT_CONFIG_DIR}" TYPE FILE RENAME example.toml FILES "${TAVLO_EXAMPLE_CONFIG}")
