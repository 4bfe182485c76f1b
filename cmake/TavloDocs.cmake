# The API reference: Doxygen over include/tavlo/ (and the generated
# version.hpp), HTML in build/docs/api/html, shipped in libtavlo-dev's
# /usr/share/doc/libtavlo-dev/html. Rebuilt only when a header changes.
# Doxygen's warnings go to build/docs/api/warnings.log; the package test fails
# on any line there, so every public name must carry a /// comment.
find_package(Doxygen)
if(NOT DOXYGEN_FOUND)
  message(STATUS "doxygen not found: no API reference (scripts/install-deps.sh installs it)")
  return()
endif()
set(TAVLO_DOCS_DIR ${PROJECT_BINARY_DIR}/docs/api)
# Every installed header, include/tavlo/testing/ as well.
file(GLOB_RECURSE TAVLO_DOCS_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/tavlo/*.hpp)
set(TAVLO_DOCS_INPUTS ${TAVLO_DOCS_HEADERS} ${PROJECT_BINARY_DIR}/generated/tavlo/version.hpp
    ${PROJECT_SOURCE_DIR}/docs/api.md)
list(JOIN TAVLO_DOCS_INPUTS " " TAVLO_DOCS_INPUT)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${TAVLO_DOCS_DIR}/Doxyfile @ONLY)
add_custom_command(OUTPUT ${TAVLO_DOCS_DIR}/html/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TAVLO_DOCS_DIR}/html
  COMMAND Doxygen::doxygen ${TAVLO_DOCS_DIR}/Doxyfile
  DEPENDS ${TAVLO_DOCS_INPUTS} ${TAVLO_DOCS_DIR}/Doxyfile
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "API reference (Doxygen): ${TAVLO_DOCS_DIR}/html/index.html" VERBATIM)
add_custom_target(docs ALL DEPENDS ${TAVLO_DOCS_DIR}/html/index.html)
install(DIRECTORY ${TAVLO_DOCS_DIR}/html DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtavlo-dev COMPONENT dev)
