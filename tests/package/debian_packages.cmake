# The Debian packages as an operator and a C++ programmer get them: cpack
# builds them from the build folder, lintian finds no error in them, apt
# would install them, they are unpacked into a scratch root, the README's first bot is compiled against the
# unpacked libtavlo-dev with pkg-config, the unpacked tavlo-bot tells its
# version, and systemd-analyze accepts the unpacked unit. The API reference
# in the package has every public name documented: any warning of Doxygen's
# (an undocumented member above all) fails the test.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=... -P debian_packages.cmake

cmake_minimum_required(VERSION 3.25)

foreach(variable BUILD_DIR SOURCE_DIR WORK_DIR VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
foreach(tool cpack dpkg-deb apt-get lintian systemd-analyze pkg-config g++ man doxygen)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message(FATAL_ERROR "${tool} is missing: scripts/install-deps.sh installs it")
  endif()
endforeach()

# run(OUTPUT var COMMAND ...): fails with the command's output unless it succeeds.
function(run)
  cmake_parse_arguments(PARSE_ARGV 0 run "" "OUTPUT" "COMMAND")
  execute_process(COMMAND ${run_COMMAND} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output
                  TIMEOUT 600)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${run_COMMAND}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
  endif()
  if(run_OUTPUT)
    set(${run_OUTPUT} "${output}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_file path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "the packages hold no ${path}")
  endif()
endfunction()

# The build ran Doxygen (the docs target) with its warnings logged here.
set(doxygen_log "${BUILD_DIR}/docs/api/warnings.log")
if(NOT EXISTS "${doxygen_log}")
  message(FATAL_ERROR "no ${doxygen_log}: build the docs target (cmake --build build --target docs)")
endif()
file(READ "${doxygen_log}" doxygen_warnings)
if(NOT doxygen_warnings STREQUAL "")
  message(FATAL_ERROR "Doxygen's warnings on include/tavlo/ (every public name needs a /// comment):\n"
                      "${doxygen_warnings}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
set(packages "${WORK_DIR}/packages")
set(root "${WORK_DIR}/root")
file(MAKE_DIRECTORY "${packages}" "${root}")

run(COMMAND ${found_cpack} -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${packages}")
set(dev "${packages}/libtavlo-dev_${VERSION}-1_amd64.deb")
set(bot "${packages}/tavlo-bot_${VERSION}-1_amd64.deb")
file(GLOB debs "${packages}/*.deb")
list(SORT debs)
if(NOT debs STREQUAL "${dev};${bot}")
  message(FATAL_ERROR "expected ${dev} and ${bot}, cpack made: ${debs}")
endif()

# Errors fail; warnings are printed for the log of the test.
run(OUTPUT lintian_output COMMAND ${found_lintian} --fail-on error --tag-display-limit 0 ${debs})
message(STATUS "lintian:\n${lintian_output}")

# Dependencies: the -dev package names what its headers and library need,
# tavlo-bot what dpkg-shlibdeps found in its programs.
run(OUTPUT dev_depends COMMAND ${found_dpkg-deb} --field "${dev}" Depends)
if(NOT dev_depends MATCHES "libasio-dev" OR NOT dev_depends MATCHES "libssl-dev")
  message(FATAL_ERROR "libtavlo-dev depends on: ${dev_depends}")
endif()
run(OUTPUT bot_depends COMMAND ${found_dpkg-deb} --field "${bot}" Depends)
if(NOT bot_depends MATCHES "libssl3" OR NOT bot_depends MATCHES "libc6")
  message(FATAL_ERROR "tavlo-bot depends on: ${bot_depends} (not from dpkg-shlibdeps?)")
endif()
run(OUTPUT conffiles COMMAND ${found_dpkg-deb} --info "${bot}" conffiles)
if(NOT conffiles MATCHES "^/etc/tavlo-bot/example.toml\n?$")
  message(FATAL_ERROR "tavlo-bot's conffiles: ${conffiles}")
endif()

# Installable as they are: apt finds every dependency (a simulation, which
# changes nothing on this machine).
run(OUTPUT apt_output COMMAND ${found_apt-get} install --simulate --quiet ${debs})
if(NOT apt_output MATCHES "Conf libtavlo-dev" OR NOT apt_output MATCHES "Conf tavlo-bot")
  message(FATAL_ERROR "apt would not install the packages:\n${apt_output}")
endif()

foreach(deb IN LISTS debs)
  run(COMMAND ${found_dpkg-deb} --extract "${deb}" "${root}")
endforeach()
foreach(path usr/include/tavlo/tavlo.hpp usr/include/tavlo/version.hpp usr/lib/pkgconfig/tavlo.pc
             usr/lib/cmake/Tavlo/TavloConfig.cmake usr/share/doc/libtavlo-dev/copyright
             usr/share/doc/libtavlo-dev/html/index.html usr/share/doc/libtavlo-dev/html/classtavlo_1_1iRC.html
             usr/bin/tavlo-bot usr/bin/tavlo-replay usr/share/man/man1/tavlo-bot.1.gz
             usr/share/man/man1/tavlo-replay.1.gz etc/tavlo-bot/example.toml)
  expect_file("${root}/${path}")
endforeach()
file(GLOB static_library "${root}/usr/lib/libtavlo.a" "${root}/usr/lib/*/libtavlo.a")
if(NOT static_library)
  message(FATAL_ERROR "libtavlo-dev holds no libtavlo.a")
endif()

# The README's first bot, with the README's pkg-config line.
file(GLOB_RECURSE pc_file "${root}/usr/lib/*tavlo.pc")
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
file(MAKE_DIRECTORY "${WORK_DIR}/first-bot")
file(COPY_FILE "${SOURCE_DIR}/examples/first_bot.cpp" "${WORK_DIR}/first-bot/host.cpp")
run(COMMAND ${CMAKE_COMMAND} -E chdir "${WORK_DIR}/first-bot" ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${pc_dir}"
            sh -c "g++ host.cpp $(pkg-config --cflags --libs tavlo) -o host")
expect_file("${WORK_DIR}/first-bot/host")

# The testing kit is in libtavlo-dev too: docs/testing.md's test, with its pkg-config line, passes.
foreach(path usr/include/tavlo/testing.hpp usr/include/tavlo/testing/scripted_server.hpp
             usr/lib/pkgconfig/tavlo-testing.pc usr/lib/cmake/Tavlo/TavloTestingTargets.cmake)
  expect_file("${root}/${path}")
endforeach()
file(MAKE_DIRECTORY "${WORK_DIR}/testing-kit")
file(COPY_FILE "${SOURCE_DIR}/examples/testing_ping_bot.cpp" "${WORK_DIR}/testing-kit/test.cpp")
run(COMMAND ${CMAKE_COMMAND} -E chdir "${WORK_DIR}/testing-kit" ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${pc_dir}"
            sh -c "g++ test.cpp $(pkg-config --cflags --libs tavlo-testing) -o test")
run(OUTPUT kit_output COMMAND "${WORK_DIR}/testing-kit/test")

# The program names the library's MAJOR.MINOR (<tavlo/version.hpp>).
string(REGEX MATCH "^[0-9]+\\.[0-9]+" major_minor "${VERSION}")
run(OUTPUT version COMMAND "${root}/usr/bin/tavlo-bot" --version)
if(NOT version STREQUAL "tavlo-bot ${major_minor}\n")
  message(FATAL_ERROR "the unpacked tavlo-bot --version says: ${version}")
endif()

# The unit as packaged, as instance "example"; only the program's path points
# into the scratch root, since systemd-analyze checks that it is there, and
# man finds the unpacked page that Documentation= names.
set(unit "${root}/usr/lib/systemd/system/tavlo-bot@.service")
expect_file("${unit}")
file(READ "${unit}" unit_text)
foreach(line "ExecStart=/usr/bin/tavlo-bot --config /etc/tavlo-bot/%i.toml" "DynamicUser=yes" "NoNewPrivileges=yes"
             "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" "StateDirectory=tavlo-bot/%i"
             "CapabilityBoundingSet=" "Restart=on-failure" "RestartPreventExitStatus=2 3" "LoadCredential=")
  string(FIND "${unit_text}" "\n${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the unit has no line ${line}:\n${unit_text}")
  endif()
endforeach()
string(REPLACE "ExecStart=/usr/bin/tavlo-bot" "ExecStart=${root}/usr/bin/tavlo-bot" unit_text "${unit_text}")
file(WRITE "${WORK_DIR}/verify/tavlo-bot@example.service" "${unit_text}")
run(OUTPUT verify_output COMMAND ${CMAKE_COMMAND} -E env "MANPATH=${root}/usr/share/man"
            ${found_systemd-analyze} verify "${WORK_DIR}/verify/tavlo-bot@example.service")
message(STATUS "systemd-analyze verify: accepted ${verify_output}")
message(STATUS "packages: ${debs}")
