# Installs the build into a scratch prefix and builds the examples the way a
# consumer of the package would: as a project of its own with
# find_package(Tavlo), and with the README's pkg-config line. Checks that the
# installed include tree holds the public headers and nothing else.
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
