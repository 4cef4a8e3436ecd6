# Our own data files: the generator writes the four models and the logo
# bitmap into the binary folder, beside the program. The outputs are
# declared, so they are made again only when the generator changes.
add_executable(fw-datagen ${CMAKE_CURRENT_LIST_DIR}/datagen.cpp)
target_link_libraries(fw-datagen PRIVATE Qt6::Gui)

set(FW_DATA_FILES
  ${FW_OUT_DIR}/Models/rm_Torus_Lo.x
  ${FW_OUT_DIR}/Models/rm_Torus_Hi.x
  ${FW_OUT_DIR}/Models/rm_Logo_Lo.x
  ${FW_OUT_DIR}/Models/rm_Logo_Hi.x
  ${FW_OUT_DIR}/logo.bmp)
add_custom_command(
  OUTPUT ${FW_DATA_FILES}
  COMMAND fw-datagen ${FW_OUT_DIR}
  DEPENDS fw-datagen
  COMMENT "Generating the models and the logo bitmap"
  VERBATIM)
add_custom_target(fw_data ALL DEPENDS ${FW_DATA_FILES})
