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

  # The tool runs during the build, so it is built for the machine doing the
  # build: with the project's compiler normally, with the host's C++ compiler
  # when cross-compiling (the Windows build).
  if(CMAKE_CROSSCOMPILING)
    find_program(KESTROVA_HOST_CXX NAMES c++ g++ clang++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    set(_tool ${CMAKE_BINARY_DIR}/host/kestrova_embed_tool)
    if(NOT TARGET kestrova_embed_tool)
      add_custom_command(
        OUTPUT ${_tool}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
        COMMAND ${KESTROVA_HOST_CXX} -std=c++20 -O2 -o ${_tool} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cpp
        DEPENDS ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cpp
        COMMENT "Building the embedding tool for the host"
        VERBATIM)
      add_custom_target(kestrova_embed_tool DEPENDS ${_tool})
    endif()
    set(_tool_cmd ${_tool})
    set(_tool_dep ${_tool})
  else()
    if(NOT TARGET kestrova_embed_tool)
      add_executable(kestrova_embed_tool ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cpp)
    endif()
    set(_tool_cmd kestrova_embed_tool)
    set(_tool_dep kestrova_embed_tool)
  endif()
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${_tool_cmd} ${_out} ${_base} ${_list_file}
    DEPENDS ${_tool_dep} ${_list_file} ${_files} ${KESTROVA_UI_STAMP}
    COMMENT "Embedding the UI files from ${_base}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_out})
  # A rebuilt UI (target kestrova_ui, stamp KESTROVA_UI_STAMP) is embedded anew.
  if(TARGET kestrova_ui)
    add_dependencies(${target} kestrova_ui)
  endif()
endfunction()
