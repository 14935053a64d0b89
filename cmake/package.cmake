# Installation and the Debian package: the executable (with its `kivo` command name), the
# desktop entry that also handles kivo: links, and the icon set. `scripts/package` runs it.

include(GNUInstallDirs)

install(TARGETS kivo-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "execute_process(COMMAND ${CMAKE_COMMAND} -E create_symlink kivo-desktop
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kivo\")")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kivo-desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME kivo-desktop.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivo-desktop)
# The version has one home, the configuration record.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/base/config/config.hpp kivo_version_line REGEX "kVersion = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" kivo_version "${kivo_version_line}")
set(CPACK_PACKAGE_VERSION ${kivo_version})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "kivo Spatial IDE for repository documentation & architecture")
set(CPACK_PACKAGE_VENDOR "kivo")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kivo <kivo@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened when first needed (the first request, the first archive read) rather than named by
# the program, so the scan above misses them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libzip4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "git")
set(CPACK_STRIP_FILES ON)
include(CPack)
