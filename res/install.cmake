# Desktop integration: the menu entry, its launcher and the application icon at
# 16 and 32 pixels in the hicolor theme.

# The menu entry and the launcher name the installed programs, whose place is known
# only once the prefix is, at install time: install-desktop.cmake writes them then.
install(CODE "
  set(FYX_RES_DIR \"${CMAKE_CURRENT_LIST_DIR}\")
  set(FYX_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(FYX_LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
  set(FYX_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install-desktop.cmake)
foreach(size 16 32)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/images/fyx-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME fyx.png)
endforeach()

# The program that draws the pictures in res/images (run by scripts/draw-images).
add_executable(fyx_draw_images EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/art/DrawImages.cpp)
target_link_libraries(fyx_draw_images PRIVATE Qt6::Gui)
