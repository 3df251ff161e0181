# Writes the desktop entry at install time, when the prefix is known
# (`cmake --install --prefix` may give another than the configured one), and
# records it in the install manifest. Run through install(CODE) with
# KESTROVA_SOURCE_DIR set.
set(exe "${CMAKE_INSTALL_PREFIX}/bin/kestrova")
# The entry quotes the path; characters that would need the desktop-entry
# escapes on top are refused rather than written half-escaped.
if(exe MATCHES "[\"`$\\\\%\n]")
  message(FATAL_ERROR "install prefix holds a character a desktop entry cannot carry plainly: ${CMAKE_INSTALL_PREFIX}")
endif()
set(KESTROVA_EXE "${exe}")
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/kestrova.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${KESTROVA_SOURCE_DIR}/packaging/kestrova.desktop.in" "${entry}" @ONLY)
file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
