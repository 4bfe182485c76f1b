# Installs the build into a scratch prefix and builds the examples the way a
# consumer of the package would: as a project of its own with
# find_package(Tavlo COMPONENTS testing), and with the README's and
# docs/testing.md's pkg-config lines. Checks that the installed include tree
# holds the public headers and nothing else, and runs the testing kit's
# examples against the installed tree: each passes, and the docs' bot test
# fails, with its message, once the bot's reply is wrong.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P build_consumers.cmake

cmake_minimum_required(VERSION 3.25)

foreach(variable BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output
                  TIMEOUT 600)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# The include tree: the public headers (the testing kit's among them), the
# generated version header, nothing else.
file(GLOB_RECURSE installed RELATIVE "${prefix}/include" "${prefix}/include/*")
file(GLOB public RELATIVE "${SOURCE_DIR}/include" "${SOURCE_DIR}/include/tavlo/*.hpp"
     "${SOURCE_DIR}/include/tavlo/testing/*.hpp")
list(APPEND public tavlo/version.hpp)
list(SORT installed)
list(SORT public)
if(NOT installed STREQUAL public)
  message(FATAL_ERROR "installed include tree differs from include/tavlo/*.hpp and testing/*.hpp:\n"
                      "  installed: ${installed}\n  public:    ${public}")
endif()

# find_package(Tavlo), nothing but the prefix from the consumer.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples" -B "${WORK_DIR}/find-package" -G "${GENERATOR}"
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build "${WORK_DIR}/find-package" -j 2)

# The README's line, word for word: g++ host.cpp $(pkg-config --cflags --libs tavlo) -o host
file(GLOB_RECURSE pc_file "${prefix}/*/tavlo.pc")
if(NOT pc_file)
  message(FATAL_ERROR "no tavlo.pc under ${prefix}")
endif()
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
file(MAKE_DIRECTORY "${WORK_DIR}/pkg-config")
file(COPY_FILE "${SOURCE_DIR}/examples/first_bot.cpp" "${WORK_DIR}/pkg-config/host.cpp")
run(${CMAKE_COMMAND} -E chdir "${WORK_DIR}/pkg-config" ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${pc_dir}"
    sh -c "g++ host.cpp $(pkg-config --cflags --libs tavlo) -o host")
message(STATUS "built ${WORK_DIR}/find-package/first_bot and ${WORK_DIR}/pkg-config/host")

# A host deriving from IrcEvents and DccOfferEvents at once, built against
# the installed headers with every warning that would show one sink's event
# hiding the other's, by each compiler there is.
foreach(compiler g++ clang++)
  find_program(strict_compiler_${compiler} ${compiler})
  if(strict_compiler_${compiler})
    run(${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${pc_dir}" sh -c
        "${strict_compiler_${compiler}} -std=c++20 -Wall -Wextra -Wpedantic -Woverloaded-virtual -Wshadow -Werror \
         -c ${SOURCE_DIR}/tests/package/strict_host/host.cpp -o ${WORK_DIR}/strict-host-${compiler}.o \
         $(pkg-config --cflags tavlo)")
    message(STATUS "built the strict host with ${compiler}")
  endif()
endforeach()

# The testing kit's examples, built against the installed tree, each pass.
function(expect_run expected_result directory)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${directory}" RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
  string(REPLACE ";" " " command "${ARGN}")
  if(expected_result STREQUAL "pass" AND NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}${errors}")
  endif()
  if(expected_result STREQUAL "fail" AND result EQUAL 0)
    message(FATAL_ERROR "passed, but should have failed: ${command}\n${output}${errors}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
  set(run_errors "${errors}" PARENT_SCOPE)
endfunction()
foreach(example testing_ping_bot testing_scenarios testing_clock testing_dcc staying_connected strict_transport)
  expect_run(pass "${WORK_DIR}/find-package" "${WORK_DIR}/find-package/${example}")
endforeach()
expect_run(pass "${WORK_DIR}/find-package" "${WORK_DIR}/find-package/testing_golden" golden.jsonl --update)
expect_run(pass "${WORK_DIR}/find-package" "${WORK_DIR}/find-package/testing_golden" golden.jsonl)

# docs/testing.md's line, word for word: g++ test.cpp $(pkg-config --cflags --libs tavlo-testing) -o test
file(MAKE_DIRECTORY "${WORK_DIR}/testing-kit")
file(COPY_FILE "${SOURCE_DIR}/examples/testing_ping_bot.cpp" "${WORK_DIR}/testing-kit/test.cpp")
run(${CMAKE_COMMAND} -E chdir "${WORK_DIR}/testing-kit" ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${pc_dir}"
    sh -c "g++ test.cpp $(pkg-config --cflags --libs tavlo-testing) -o test")
expect_run(pass "${WORK_DIR}/testing-kit" "${WORK_DIR}/testing-kit/test")
if(NOT run_output MATCHES "^ok: ")
  message(FATAL_ERROR "the docs' test said: ${run_output}${run_errors}")
endif()

# The same test of a bot whose reply is wrong fails, and says why.
file(READ "${WORK_DIR}/testing-kit/test.cpp" test_source)
string(REPLACE "\": pong\"" "\": pnog\"" broken_source "${test_source}")
if(broken_source STREQUAL test_source)
  message(FATAL_ERROR "the docs' test has no reply \": pong\" to break")
endif()
file(WRITE "${WORK_DIR}/testing-kit/broken.cpp" "${broken_source}")
run(${CMAKE_COMMAND} -E chdir "${WORK_DIR}/testing-kit" ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${pc_dir}"
    sh -c "g++ broken.cpp $(pkg-config --cflags --libs tavlo-testing) -o broken")
expect_run(fail "${WORK_DIR}/testing-kit" "${WORK_DIR}/testing-kit/broken")
if(NOT run_errors MATCHES "FAIL: wanted 'PRIVMSG #tavlo :alice: pong', the bot sent 'PRIVMSG #tavlo :alice: pnog'")
  message(FATAL_ERROR "the broken bot's test said: ${run_output}${run_errors}")
endif()
message(STATUS "the testing kit's examples pass against the installed tree; the docs' test catches a wrong reply")

# tavlo-bot and tavlo-replay from their sources against the installed tree
# alone: the programs use the public API and nothing else.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/package/programs" -B "${WORK_DIR}/programs" -G "${GENERATOR}"
    -DCMAKE_PREFIX_PATH=${prefix} -DTAVLO_PROGRAMS_DIR=${SOURCE_DIR}/programs)
run(${CMAKE_COMMAND} --build "${WORK_DIR}/programs" -j 4 --target tavlo-bot tavlo-replay)
foreach(program programs/tavlo-bot/tavlo-bot programs/tavlo-replay/tavlo-replay)
  expect_run(pass "${WORK_DIR}/programs" "${WORK_DIR}/programs/${program}" --help)
endforeach()
message(STATUS "built tavlo-bot and tavlo-replay from programs/ against the installed tree")
