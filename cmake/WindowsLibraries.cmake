# The libraries of the Windows build: static archives that scripts/windows-deps
# cross-built into the dependency cache (KESTROVA_WIN_PREFIX, from
# cmake/mingw-w64.cmake), imported under the target names the Linux build gets
# from its packages, so that the rest of the project links them the same way.
set(_p "${KESTROVA_WIN_PREFIX}")
if(NOT _p OR NOT EXISTS "${_p}/.stamps")
  message(FATAL_ERROR "No Windows dependency cache at '${_p}': run `make windows` "
                      "(or scripts/windows-deps) first, with the same KESTROVA_WIN_CACHE")
endif()
set(_zlib /usr/x86_64-w64-mingw32/lib/libz.a)

# zlib: Debian's MinGW package, named by its static archive.
add_library(ZLIB::ZLIB STATIC IMPORTED GLOBAL)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION "${_zlib}")

function(kestrova_import_static name archive)
  if(NOT EXISTS "${_p}/lib/${archive}")
    message(FATAL_ERROR "${_p}/lib/${archive} is missing: run scripts/windows-deps")
  endif()
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${_p}/lib/${archive}"
                        INTERFACE_INCLUDE_DIRECTORIES "${_p}/include")
endfunction()

kestrova_import_static(SQLite::SQLite3 libsqlite3.a)
kestrova_import_static(PkgConfig::RE2 libre2.a)
kestrova_import_static(EXPAT::EXPAT libexpat.a)
# Static builds: no dllimport in the public headers.
set_target_properties(EXPAT::EXPAT PROPERTIES INTERFACE_COMPILE_DEFINITIONS XML_STATIC)
kestrova_import_static(PkgConfig::LIBZIP libzip.a)
set_target_properties(PkgConfig::LIBZIP PROPERTIES INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC
                      INTERFACE_LINK_LIBRARIES "${_zlib}")

# poppler's core (no C++ frontend here): its headers include each other from
# include/poppler; the text output needs FreeType only for embedded fonts.
kestrova_import_static(kestrova_freetype libfreetype.a)
kestrova_import_static(kestrova_poppler_core libpoppler.a)
set_target_properties(kestrova_poppler_core PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES "${_p}/include/poppler;${_p}/include"
                      INTERFACE_LINK_LIBRARIES "kestrova_freetype;${_zlib};gdi32;advapi32;shell32")

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_p}/include")
add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_p}/include"
                      INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
