# Desktop integration: the menu entry, its launcher and the application icon at
# 16 and 32 pixels in the hicolor theme.

set(FYX_INSTALLED_BINARY "${CMAKE_INSTALL_FULL_BINDIR}/fyx")
set(FYX_DESKTOP_LAUNCHER "${CMAKE_INSTALL_FULL_LIBEXECDIR}/fyx/fyx-desktop")
set(FYX_DESKTOP_EXEC "${FYX_DESKTOP_LAUNCHER}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/fyx-desktop.in ${CMAKE_BINARY_DIR}/res/fyx-desktop @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/fyx.desktop.in ${CMAKE_BINARY_DIR}/res/fyx.desktop @ONLY)

install(PROGRAMS ${CMAKE_BINARY_DIR}/res/fyx-desktop DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/fyx)
install(FILES ${CMAKE_BINARY_DIR}/res/fyx.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/images/fyx-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME fyx.png)
endforeach()

# The program that draws the pictures in res/images (run by scripts/draw-images).
add_executable(fyx_draw_images EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/art/DrawImages.cpp)
target_link_libraries(fyx_draw_images PRIVATE Qt6::Gui)
