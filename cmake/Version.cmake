# The version this build calls itself: the updater compares it with release
# tags, sends it in its User-Agent, and `kestrova --version` prints it. A
# release is built with its own (`make release VERSION=x.y.z`); every other
# build keeps the default.
#
# Also a script: `VERSION=<text> cmake -P cmake/Version.cmake` checks a text
# (from the environment: -D would trim its blanks), prints the reason as its
# first line and fails when it is not a version.

# Semantic Versioning 2.0.0, strictly: no leading "v", no leading zeros in
# numbers, dot-separated pre-release and build identifiers.
set(_num "(0|[1-9][0-9]*)")
set(_pre_id "(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)")
set(KESTROVA_SEMVER_REGEX
    "^${_num}\\.${_num}\\.${_num}(-${_pre_id}(\\.${_pre_id})*)?(\\+[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?$")

# Sets `out` to why `text` is not a version, or to "" when it is one.
function(kestrova_version_error text what out)
  set(err "")
  if(text STREQUAL "")
    set(err "${what} is empty: give a version such as 1.3.0")
  elseif(NOT text MATCHES "${KESTROVA_SEMVER_REGEX}")
    set(err "${what} \"${text}\" is not a Semantic Versioning 2.0.0 version such as 1.3.0 or 1.3.0-rc.1")
    if(text MATCHES "^v[0-9]")
      string(APPEND err " (drop the leading \"v\")")
    endif()
  endif()
  set(${out} "${err}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  kestrova_version_error("$ENV{VERSION}" "VERSION" _err)
  if(_err)
    message(NOTICE "${_err}")
    message(FATAL_ERROR "not a version")
  endif()
  return()
endif()

set(KESTROVA_VERSION "1.2.3-beta" CACHE STRING "The version this build calls itself (Semantic Versioning 2.0.0)")
kestrova_version_error("${KESTROVA_VERSION}" "KESTROVA_VERSION" _err)
if(_err)
  message(FATAL_ERROR "${_err}")
endif()
