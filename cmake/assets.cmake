# The embedded interface: every file of ui/dist Brotli-compressed into one blob, linked in
# with .incbin, plus a generated sorted key/offset table (see tools/assetpack).

add_executable(assetpack ${CMAKE_SOURCE_DIR}/tools/assetpack/assetpack.cpp)
target_link_libraries(assetpack PRIVATE PkgConfig::BROTLI Threads::Threads)
set_target_properties(assetpack PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# Quality 9 packs within a few percent of 11 at a tenth of the time, which keeps interface
# rebuilds quick; release packaging may raise it to 11.
set(KIVO_ASSETS_QUALITY 9 CACHE STRING "Brotli quality (0-11) of the embedded interface")

set(KIVO_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
set(KIVO_GENERATED ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${KIVO_GENERATED})

# Re-globbed on every build, so a rebuilt interface (new hashed names) re-packs.
file(GLOB_RECURSE kivo_ui_files CONFIGURE_DEPENDS ${KIVO_UI_DIST}/*)

# Ninja reruns a command when an input is newer, not when one disappears: the file list is
# written down (only when it changes) and depended on, so removed files re-pack too.
set(kivo_ui_list ${KIVO_GENERATED}/kivo_assets.files)
string(JOIN "\n" kivo_ui_list_content ${kivo_ui_files})
set(kivo_ui_list_old "<none>")
if(EXISTS ${kivo_ui_list})
  file(READ ${kivo_ui_list} kivo_ui_list_old)
endif()
if(NOT kivo_ui_list_old STREQUAL kivo_ui_list_content)
  file(WRITE ${kivo_ui_list} "${kivo_ui_list_content}")
endif()

set(kivo_assets_blob ${KIVO_GENERATED}/kivo_assets.blob)
set(kivo_assets_table ${KIVO_GENERATED}/kivo_assets_table.cpp)
set(kivo_assets_asm ${KIVO_GENERATED}/kivo_assets_blob.S)
add_custom_command(
  OUTPUT ${kivo_assets_blob} ${kivo_assets_table} ${kivo_assets_asm}
  COMMAND assetpack ${KIVO_UI_DIST} ${kivo_assets_blob} ${kivo_assets_table} ${kivo_assets_asm}
          --quality ${KIVO_ASSETS_QUALITY}
  DEPENDS assetpack ${kivo_ui_files} ${kivo_ui_list}
  COMMENT "Packing the interface (ui/dist)"
  VERBATIM)

add_library(kivo_assets STATIC ${kivo_assets_table} ${kivo_assets_asm})
# The assembler file never changes, the blob it includes does.
set_source_files_properties(${kivo_assets_asm} PROPERTIES OBJECT_DEPENDS ${kivo_assets_blob})
target_link_libraries(kivo_assets PUBLIC kivo_deps)

# The default window icon: icons/32x32.png as a byte array (decoded at start-up).
set(kivo_icon_png ${CMAKE_SOURCE_DIR}/icons/32x32.png)
set(kivo_icon_cpp ${KIVO_GENERATED}/kivo_icon.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kivo_icon_png})
file(READ ${kivo_icon_png} kivo_icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," kivo_icon_bytes "${kivo_icon_hex}")
set(kivo_icon_text "#include <cstddef>\nnamespace kivo::config {\nextern const unsigned char kIconPng[] = {${kivo_icon_bytes}};\nextern const std::size_t kIconPngSize = sizeof(kIconPng);\n}\n")
set(kivo_icon_old "")
if(EXISTS ${kivo_icon_cpp})
  file(READ ${kivo_icon_cpp} kivo_icon_old)
endif()
if(NOT kivo_icon_old STREQUAL kivo_icon_text)
  file(WRITE ${kivo_icon_cpp} "${kivo_icon_text}")
endif()
target_sources(kivo_assets PRIVATE ${kivo_icon_cpp})
