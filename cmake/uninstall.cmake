# Removes what `make install` put under PREFIX: the program, its desktop entry
# and its icon. Nothing else under the prefix is touched.
#   cmake -DPREFIX=/some/prefix -P cmake/uninstall.cmake
if(NOT PREFIX)
  message(FATAL_ERROR "PREFIX is not set")
endif()
foreach(f bin/kestrova share/applications/kestrova.desktop share/icons/hicolor/scalable/apps/kestrova.svg)
  if(EXISTS "${PREFIX}/${f}" OR IS_SYMLINK "${PREFIX}/${f}")
    message(STATUS "Removing: ${PREFIX}/${f}")
    file(REMOVE "${PREFIX}/${f}")
  endif()
endforeach()
