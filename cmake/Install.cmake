# What `cmake --install` puts where, and the Debian packages CPack makes of it:
#   ombrix-tools    ombrix-get and ombrix-pack
#   pellor-update   the updater, its desktop entry and icon
#   libombrix-dev   the service as a static library, its public headers, a
#                   pkg-config file (ombrix) and a CMake package (Ombrix::ombrix)
# Each with its man pages (made from --help by help2man at build time, so they
# cannot drift from it), bash completions, documents, copyright and changelog.
include(GNUInstallDirs)

set(OMBRIX_DOC_FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/architecture.md
                     ${CMAKE_SOURCE_DIR}/docs/security.md ${CMAKE_SOURCE_DIR}/docs/reliability.md)

# Debian wants the changelog compressed, reproducibly; its newest entry carries the
# project's version.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(OMBRIX_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${OMBRIX_CHANGELOG}
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog > ${OMBRIX_CHANGELOG}
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(ombrix_changelog ALL DEPENDS ${OMBRIX_CHANGELOG})

# Files every package carries in /usr/share/doc/<package>.
function(ombrix_package_docs component package)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${OMBRIX_CHANGELOG}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

# A man page from the program's own --help and --version.
find_program(OMBRIX_HELP2MAN help2man)
function(ombrix_man_page component program summary)
  if(NOT OMBRIX_HELP2MAN)
    return()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${OMBRIX_HELP2MAN} --no-info --no-discard-stderr --name=${summary} --output=${page} $<TARGET_FILE:${program}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${program} VERBATIM)
  add_custom_target(${program}_man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# ombrix-tools
install(TARGETS ombrix-get ombrix-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
ombrix_man_page(tools ombrix-get "download and verify packages from content nodes")
ombrix_man_page(tools ombrix-pack "publish packages, node lists and signing keys for content nodes")
install(FILES ${CMAKE_SOURCE_DIR}/resources/completions/ombrix-get ${CMAKE_SOURCE_DIR}/resources/completions/ombrix-pack
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
install(FILES ${OMBRIX_DOC_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ombrix-tools COMPONENT tools)
ombrix_package_docs(tools ombrix-tools)

# pellor-update: a desktop program, started from its desktop entry.
if(OMBRIX_BUILD_UPDATER)
  install(TARGETS pellor-update RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT updater)
  ombrix_man_page(updater pellor-update "download, check and launch Pellor Update")
  install(FILES ${CMAKE_SOURCE_DIR}/resources/pellor-update.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT updater)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/pellor-update.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps COMPONENT updater)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/completions/pellor-update
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT updater)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pellor-update COMPONENT updater)
  ombrix_package_docs(updater pellor-update)
endif()

# libombrix-dev: every layer's objects in one archive, and only the public headers:
# the facade, its settings and environment, the contract and the status it answers.
set(layerObjects "")
foreach(layer IN LISTS OMBRIX_LAYERS)
  list(APPEND layerObjects $<TARGET_OBJECTS:ombrix_${layer}>)
endforeach()
add_library(ombrix_archive STATIC ${layerObjects})
set_target_properties(ombrix_archive PROPERTIES OUTPUT_NAME ombrix)
install(TARGETS ombrix_archive ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
set(OMBRIX_PUBLIC_HEADERS
  ombrix.h service/transfer_service.h service/transfer_run.h service/service_environment.h common/environment.h
  common/transfer_settings.h common/trust_policy.h transfer/transfer_contract.h transfer/transfer_status.h transfer/transfer_error.h
  transfer/transfer_state.h transfer/transfer_params.h)
foreach(header IN LISTS OMBRIX_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/src/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ombrix/${folder} COMPONENT dev)
endforeach()
file(RELATIVE_PATH OMBRIX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" OMBRIX_PC_TO_PREFIX "${OMBRIX_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/ombrix.pc.in ${CMAKE_BINARY_DIR}/packaging/ombrix.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/ombrix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
set(configDir ${CMAKE_INSTALL_LIBDIR}/cmake/Ombrix)
file(RELATIVE_PATH OMBRIX_CONFIG_TO_PREFIX /prefix/${configDir} /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/OmbrixConfig.cmake.in ${CMAKE_BINARY_DIR}/packaging/OmbrixConfig.cmake @ONLY)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/OmbrixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/OmbrixConfig.cmake ${CMAKE_BINARY_DIR}/packaging/OmbrixConfigVersion.cmake
        DESTINATION ${configDir} COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/examples/download.cpp ${CMAKE_SOURCE_DIR}/examples/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libombrix-dev/examples COMPONENT dev)
ombrix_package_docs(dev libombrix-dev)

# cpack -G DEB in a release build folder makes the three packages.
set(CPACK_PACKAGE_NAME ombrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ombrix developers")
set(CPACK_PACKAGE_CONTACT "Ombrix developers <maintainers@ombrix.invalid>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://ombrix.invalid/")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools dev)
if(OMBRIX_BUILD_UPDATER)
  list(APPEND CPACK_COMPONENTS_ALL updater)
endif()
set(CPACK_STRIP_FILES ON)
# The packages install where this build was configured to (scripts/package: /usr).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ombrix-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "download and publish checked packages from content nodes
ombrix-get downloads a package from its content nodes: every chunk of every
file is checked against its CRC-32 (and its SHA-256 when the package is
signed), an interrupted download continues where it stopped, and the files
are on disk for good before it reports success. ombrix-pack publishes a
folder as a package for static web servers, writes node lists and makes
signing keys.")
set(CPACK_DEBIAN_UPDATER_PACKAGE_NAME pellor-update)
set(CPACK_DEBIAN_UPDATER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_UPDATER_DESCRIPTION "download, check and launch Pellor Update
pellor-update downloads the newest Pellor Update and its skin, checks every
byte against the signed package manifest and launches the application,
showing progress in a window or on the terminal.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libombrix-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libcurl4-openssl-dev, libssl-dev, libpoco-dev, libisal-dev, libzstd-dev, libboost-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION "transfer service for checked, resumable package downloads (development)
The Ombrix transfer service as a static library: a program runs a
transfer of a package into a folder, told of its progress, retries and end,
while the service fetches every chunk from the package's content nodes, checks
it and resumes after an interruption. Headers, a pkg-config file (ombrix),
a CMake package (Ombrix::ombrix) and an example.")
include(CPack)
