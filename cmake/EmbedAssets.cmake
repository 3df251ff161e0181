# Embeds the UI's built files into a target: frontend/dist when it exists,
# else the fallback page in src/shell/fallback. The file list is globbed with
# CONFIGURE_DEPENDS (frontend/dist included even while it is missing), so a
# file that appears, disappears or changes regenerates the sources on the next
# build without a manual reconfigure.
#
#   kestrova_embed_assets(TARGET)

function(kestrova_embed_assets target)
  set(_dist ${PROJECT_SOURCE_DIR}/frontend/dist)
  set(_fallback ${PROJECT_SOURCE_DIR}/src/shell/fallback)
  # Watched even while missing: the first UI build switches the source over.
  file(GLOB_RECURSE _dist_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${_dist}/*)
  if(_dist_files)
    set(_base ${_dist})
    set(_files ${_dist_files})
  else()
    set(_base ${_fallback})
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${_fallback}/*)
  endif()

  set(_list "")
  foreach(f ${_files})
    file(RELATIVE_PATH _rel ${_base} ${f})
    string(APPEND _list "${_rel}\n")
  endforeach()
  set(_list_file ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.list)
  # Rewritten only when the list changes, so a reconfigure alone rebuilds nothing.
  set(_old "")
  if(EXISTS ${_list_file})
    file(READ ${_list_file} _old)
  endif()
  if(NOT _old STREQUAL _list)
    file(WRITE ${_list_file} "${_list}")
  endif()

  if(NOT TARGET kestrova_embed_tool)
    add_executable(kestrova_embed_tool ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cpp)
  endif()
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND kestrova_embed_tool ${_out} ${_base} ${_list_file}
    DEPENDS kestrova_embed_tool ${_list_file} ${_files} ${KESTROVA_UI_STAMP}
    COMMENT "Embedding the UI files from ${_base}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_out})
  # A rebuilt UI (target kestrova_ui, stamp KESTROVA_UI_STAMP) is embedded anew.
  if(TARGET kestrova_ui)
    add_dependencies(${target} kestrova_ui)
  endif()
endfunction()
