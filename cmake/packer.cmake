# The packer, and the demo image made with it. Both take their ARM parts from the arm preset.

add_executable(korva-pack image/pack.cpp image/parts.S)
target_compile_options(korva-pack PRIVATE -O2)
target_link_libraries(korva-pack lzma)
set_target_properties(korva-pack PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BUILD_ROOT})
set(LINK_OPTIONS_FILE ${PROJECT_SOURCE_DIR}/image/link.options)
set_source_files_properties(image/parts.S PROPERTIES
  COMPILE_OPTIONS "-Wa,-I${ARM_BUILD},-I${PROJECT_SOURCE_DIR}/image"
  OBJECT_DEPENDS "${ARM_BUILD}/korva.o;${ARM_BUILD}/image.ld;${LINK_OPTIONS_FILE}")

add_executable(seal-demo demo/seal.cpp)

add_custom_command(OUTPUT ${BUILD_ROOT}/demo.bin ${BUILD_ROOT}/demo.img
  COMMAND seal-demo ${ARM_BUILD}/unsealed-demo.bin demo.bin
  COMMAND korva-pack -o demo.img demo.bin
  DEPENDS seal-demo korva-pack ${ARM_BUILD}/unsealed-demo.bin
  WORKING_DIRECTORY ${BUILD_ROOT}
  COMMENT "Packing demo.img"
  VERBATIM)
add_custom_target(demo-image ALL DEPENDS ${BUILD_ROOT}/demo.img)
