# orvo_ui_sources(OUT UI_DIR): the files the web UI bundle is made from; a change to any rebuilds it.
function(orvo_ui_sources out ui_dir)
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB_RECURSE sources ${ui_dir}/src/*)
  else()
    # A file added or removed under src/ configures the build again.
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ui_dir}/src/*)
  endif()
  list(APPEND sources ${ui_dir}/index.html ${ui_dir}/package.json ${ui_dir}/package-lock.json
                      ${ui_dir}/tsconfig.json ${ui_dir}/vite.config.ts ${ui_dir}/scripts/check-bundle.mjs
                      ${ui_dir}/scripts/latin1.ts)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
