# Brings the web UI bundle in UI_DIR/dist up to date. A bundle newer than every source is kept; else the
# UI's npm packages are installed when missing or locked differently (as scripts/setup does) and the UI
# build runs. Without NPM a missing or stale bundle stops with a message.
# Usage: cmake -DUI_DIR=… -DNPM=… -DSTAMP=… -P BuildUi.cmake
include(${CMAKE_CURRENT_LIST_DIR}/OrvoUiSources.cmake)
set(bundle ${UI_DIR}/dist/index.html)

set(stale "")
if(NOT EXISTS ${bundle})
  set(stale "there is no UI bundle at ${UI_DIR}/dist")
else()
  orvo_ui_sources(sources ${UI_DIR})
  foreach(source ${sources})
    if(${source} IS_NEWER_THAN ${bundle})
      set(stale "the UI bundle at ${UI_DIR}/dist is older than ${source}")
      break()
    endif()
  endforeach()
endif()
if(NOT stale)
  file(TOUCH ${STAMP})
  return()
endif()
if(NOT NPM)
  message(FATAL_ERROR "The program embeds the web UI, but ${stale}, and this build does not run npm "
                      "(npm not found, or ORVO_BUILD_UI is OFF). Run scripts/setup, which installs node and "
                      "npm, or build the bundle in ui/ with `npm ci && npm run build`.")
endif()

function(run_npm)
  execute_process(COMMAND ${NPM} ${ARGN} WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE failed)
  if(failed)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "`npm ${command}` in ${UI_DIR} failed (${failed})")
  endif()
endfunction()

set(lock_stamp ${UI_DIR}/node_modules/.orvo-lock.sha256)
file(SHA256 ${UI_DIR}/package-lock.json want)
set(have "")
if(EXISTS ${lock_stamp})
  file(READ ${lock_stamp} have)
  string(STRIP "${have}" have)
endif()
if(NOT have STREQUAL want)
  run_npm(ci --no-audit --no-fund)
  file(WRITE ${lock_stamp} "${want}\n")
endif()

run_npm(run --silent build)
file(TOUCH ${STAMP})
