# The tests of the Windows build (run under Wine by `scripts/test-windows`): the
# portable layers' tests and the Windows platform layer's own. A test left out
# here is left out for a reason written in docs/windows-build.md.
kestrova_test(core_test
  SOURCES core/core_test.cpp core/json_test.cpp core/paths_test.cpp core/error_test.cpp
          core/thread_pool_test.cpp
  LIBS kestrova_platform)
# Two stores writing one file at once: under Wine on a busy machine a batch can
# wait past the 10 s busy timeout (a run took 68 s), so the case only says how
# loaded the machine was.
kestrova_test(index_test
  SOURCES index/schema_test.cpp index/records_test.cpp index/tree_test.cpp
  LIBS kestrova_index
  EXCLUDE PathRecords.TwoStoresOnOneFileWritingAtOnceBothLand)
kestrova_test(extract_test SOURCES indexer/extract_test.cpp LIBS kestrova_indexer PkgConfig::LIBZIP)
kestrova_test(query_test
  SOURCES search/query_builder_test.cpp search/query_intent_test.cpp search/query_sql_test.cpp
  LIBS kestrova_search)
kestrova_test(executor_test SOURCES search/executor_test.cpp LIBS kestrova_search)
kestrova_test(content_search_test SOURCES search/content_search_test.cpp LIBS kestrova_search)
kestrova_test(engine_test SOURCES search/engine_test.cpp LIBS kestrova_search)
kestrova_test(semver_test SOURCES app/update/semver_test.cpp LIBS kestrova_app)
kestrova_test(compress_test SOURCES shell/compress_test.cpp LIBS kestrova_shell ZLIB::ZLIB)
# The Windows platform layer itself (it reaches the layer's own headers).
kestrova_test(win32_test SOURCES platform/win32_test.cpp LIBS kestrova_desktop)
# The scanner on a Windows drive (scanner_test itself builds its fixtures with
# POSIX calls: symbolic links, modes, mounts, sysfs).
kestrova_test(scanner_win32_test SOURCES indexer/scanner_win32_test.cpp LIBS kestrova_indexer)

# The program as its next release would be: the same libraries and main.cpp
# with the version below, defined here so that kestrova_version's definition is
# never linked. scripts/test-windows packs it with scripts/release and the
# installed kestrova.exe updates itself to it under Wine.
set(KESTROVA_NEXT_VERSION 99.0.0)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/next_version.cpp
     CONTENT "namespace kestrova {\nextern const char kCurrentVersion[];\nconst char kCurrentVersion[] = \"@KESTROVA_NEXT_VERSION@\";\n}\n"
     @ONLY)
add_executable(kestrova_next ${PROJECT_SOURCE_DIR}/src/main.cpp ${CMAKE_CURRENT_BINARY_DIR}/next_version.cpp)
target_link_libraries(kestrova_next PRIVATE kestrova_app kestrova_shell)
set_target_properties(kestrova_next PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
