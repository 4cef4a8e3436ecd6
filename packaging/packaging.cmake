# Install rules and the Debian package (CPack's DEB generator).
#
#   cmake --install build --prefix DIR     the program, its helper, data,
#                                          desktop entry, metainfo, icons,
#                                          manual page and documents
#   cpack --config build/CPackConfig.cmake the .deb (prefix /usr)

set(fw_pkg ${CMAKE_CURRENT_LIST_DIR})

install(TARGETS fenwold-logo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS fenwold-guardian RUNTIME DESTINATION ${FW_HELPER_INSTALL_DIR})
install(FILES ${FW_OUT_DIR}/logo.bmp DESTINATION ${FW_DATA_INSTALL_DIR})
install(FILES
  ${FW_OUT_DIR}/Models/rm_Torus_Lo.x
  ${FW_OUT_DIR}/Models/rm_Torus_Hi.x
  ${FW_OUT_DIR}/Models/rm_Logo_Lo.x
  ${FW_OUT_DIR}/Models/rm_Logo_Hi.x
  DESTINATION ${FW_DATA_INSTALL_DIR}/Models)

install(FILES ${fw_pkg}/${FW_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${fw_pkg}/${FW_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${fw_pkg}/${FW_DESKTOP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${FW_ICON_SIZES})
  install(FILES ${FW_ICON_DIR}/hicolor/${size}x${size}/apps/${FW_DESKTOP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The manual page and the changelog compressed as Debian wants them: gzip -9
# without a name or time stamp, so that the same sources give the same bytes.
find_program(FW_GZIP gzip REQUIRED)
set(fw_man ${CMAKE_BINARY_DIR}/packaging/fenwold-logo.6.gz)
set(fw_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${fw_man}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "${FW_GZIP} -9nc \"$1\" > \"$2\"" sh ${fw_pkg}/fenwold-logo.6 ${fw_man}
  DEPENDS ${fw_pkg}/fenwold-logo.6
  VERBATIM)
add_custom_command(
  OUTPUT ${fw_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "${FW_GZIP} -9nc \"$1\" > \"$2\"" sh ${fw_pkg}/changelog ${fw_changelog}
  DEPENDS ${fw_pkg}/changelog
  VERBATIM)
add_custom_target(fw_docs ALL DEPENDS ${fw_man} ${fw_changelog})
install(FILES ${fw_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${fw_pkg}/copyright ${fw_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fenwold-logo)
set(CPACK_PACKAGE_VENDOR "The Fenwold team")
set(CPACK_PACKAGE_CONTACT "Fenwold Logo maintainers <maintainers@fenwold.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages, from the executables' needs (dpkg-shlibdeps),
# and what is loaded at run time rather than linked: Qt's window-system
# plugins (the dialog cannot open without them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The dialog's font, Mesa's drivers for the OpenGL renderer, and Qt's
# Wayland plugin for a Wayland session without Xwayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-extra, libgl1-mesa-dri, qt6-wayland")
# The long description under the summary line; CPack indents each line and
# turns the empty one into Debian's paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Fenwold Logo opens a small set-up dialog in which you choose the renderer
(its own software rasterizer, or OpenGL where it works), the level of
detail, a real display mode and triple buffering. Proceed switches the
screen to that mode and shows four nested rings turning about a textured
logo, lit by a point light whose colour walks from red through green to
blue, with the frame rate in the top-left corner. A click gives the
desktop its mode back and returns to the dialog.

The models and the bitmap in /usr/share/fenwold-logo can be replaced with
your own to show another logo.")
# Files and folders as Debian wants them.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
