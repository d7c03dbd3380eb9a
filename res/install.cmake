# Desktop integration: the menu entry, its launcher, the application icon in the
# hicolor theme (scalable and at the theme's usual sizes), the software centres'
# metadata and the manual page.

# The menu entry and the launcher name the installed programs, whose place is known
# only once the prefix is, at install time: install-desktop.cmake writes them then.
install(CODE "
  set(FYX_RES_DIR \"${CMAKE_CURRENT_LIST_DIR}\")
  set(FYX_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(FYX_LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
  set(FYX_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install-desktop.cmake)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/images/fyx-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME fyx.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/images/fyx.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/io.github.fyx.Fyx.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page, dated by the newest release of the metadata and compressed as
# Debian keeps manual pages (gzip -9n: no name, no time stamp).
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/io.github.fyx.Fyx.metainfo.xml fyx_release
     REGEX "<release version=" LIMIT_COUNT 1)
string(REGEX MATCH "date=\"([0-9-]+)\"" fyx_release "${fyx_release}")
set(FYX_RELEASE_DATE "${CMAKE_MATCH_1}")
set(FYX_VERSION "${PROJECT_VERSION}")
set(FYX_MAN_DATE "${FYX_RELEASE_DATE}")
# The places the page names are those of the configured prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_SYSCONFDIR}")
  set(FYX_MAN_COMMON_KEY "${CMAKE_INSTALL_SYSCONFDIR}/fyx/common-key")
else()
  set(FYX_MAN_COMMON_KEY "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}/fyx/common-key")
endif()
set(FYX_MAN_LAUNCHER "${CMAKE_INSTALL_FULL_LIBEXECDIR}/fyx/fyx-desktop")
configure_file(${CMAKE_CURRENT_LIST_DIR}/man/fyx.1.in ${CMAKE_BINARY_DIR}/man/fyx.1 @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/fyx.1.gz
  COMMAND sh -c "gzip -9n -c \"$1\" >\"$1.gz\"" sh ${CMAKE_BINARY_DIR}/man/fyx.1
  DEPENDS ${CMAKE_BINARY_DIR}/man/fyx.1 VERBATIM)
add_custom_target(fyx_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/man/fyx.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/man/fyx.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
