# The web UI bundle the program embeds: ui/dist, which the build makes with npm whenever it is missing or
# older than the UI's sources. Without npm, or with ORVO_BUILD_UI off, a missing or stale bundle stops the
# build with a message: the program never embeds anything else.
include(OrvoUiSources)
option(ORVO_BUILD_UI "Build the web UI bundle with npm when it is missing or older than ui/src" ON)
set(ORVO_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(ORVO_UI_DIST ${ORVO_UI_DIR}/dist)
set(ORVO_UI_STAMP ${PROJECT_BINARY_DIR}/ui/bundle.stamp)

set(orvo_ui_npm "")
if(ORVO_BUILD_UI)
  find_program(ORVO_NPM npm)
  if(ORVO_NPM)
    set(orvo_ui_npm ${ORVO_NPM})
  else()
    message(STATUS "npm not found: the build stops unless ${ORVO_UI_DIST} is up to date")
  endif()
endif()

# orvo_ui_bundle brings ui/dist up to date; packing the UI depends on its stamp.
orvo_ui_sources(orvo_ui_files ${ORVO_UI_DIR})
add_custom_command(
  OUTPUT ${ORVO_UI_STAMP}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${ORVO_UI_DIR} -DNPM=${orvo_ui_npm}
          -DSTAMP=${ORVO_UI_STAMP} -P ${CMAKE_CURRENT_LIST_DIR}/BuildUi.cmake
  DEPENDS ${orvo_ui_files} ${CMAKE_CURRENT_LIST_DIR}/BuildUi.cmake ${CMAKE_CURRENT_LIST_DIR}/OrvoUiSources.cmake
  COMMENT "Bringing the web UI bundle up to date"
  USES_TERMINAL
  VERBATIM)
add_custom_target(orvo_ui_bundle DEPENDS ${ORVO_UI_STAMP})
