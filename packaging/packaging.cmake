# Install rules. The Debian package is built from them by debian/ with
# Debian's own tools (dpkg-buildpackage; see README.md, "Install").
#
#   cmake --install build --prefix DIR     the program, its helper, data,
#                                          desktop entry, metainfo, icons,
#                                          manual page and the licence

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

# The manual page compressed as Debian wants it: gzip -9 without a name or
# time stamp, so that the same sources give the same bytes.
find_program(FW_GZIP gzip REQUIRED)
set(fw_man ${CMAKE_BINARY_DIR}/packaging/fenwold-logo.6.gz)
add_custom_command(
  OUTPUT ${fw_man}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "${FW_GZIP} -9nc \"$1\" > \"$2\"" sh ${fw_pkg}/fenwold-logo.6 ${fw_man}
  DEPENDS ${fw_pkg}/fenwold-logo.6
  VERBATIM)
add_custom_target(fw_docs ALL DEPENDS ${fw_man})
install(FILES ${fw_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
# The licence goes with every copy. (The Debian package carries it as
# debian/copyright instead, with the changelog from debian/changelog.)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
