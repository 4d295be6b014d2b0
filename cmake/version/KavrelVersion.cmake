# One version for every program, the library and the packages: project(kavrel VERSION ...).
# Programs print it (--version), the Windows binaries carry it as a version resource, and the
# shared library's SONAME and the .deb take it too.

set(KAVREL_PUBLISHER "Kavrel")
set(KAVREL_COPYRIGHT "Copyright (C) the Kavrel developers")

set(KAVREL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kavrel_version.h.in ${KAVREL_GENERATED_DIR}/kavrel_version.h @ONLY)
add_library(kavrel_version INTERFACE)
target_include_directories(kavrel_version INTERFACE ${KAVREL_GENERATED_DIR})

if(WIN32)
  # Here, at the top, so that every folder's targets may carry resources.
  enable_language(RC)
endif()

set(KAVREL_VERSION_RC_IN ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

# kavrel_add_version_resource(target "what the file is"): on Windows the target carries a
# VERSIONINFO resource with the project's version; elsewhere nothing happens.
function(kavrel_add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(KAVREL_RC_FILE_TYPE VFT_DLL)
    set(suffix .dll)
  else()
    set(KAVREL_RC_FILE_TYPE VFT_APP)
    set(suffix .exe)
  endif()
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(KAVREL_RC_DESCRIPTION "${description}")
  set(KAVREL_RC_INTERNAL_NAME ${output_name})
  set(KAVREL_RC_FILE_NAME ${output_name}${suffix})
  set(KAVREL_RC_COMPANY "${KAVREL_PUBLISHER}")
  set(KAVREL_RC_COPYRIGHT "${KAVREL_COPYRIGHT}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${KAVREL_VERSION_RC_IN} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  target_include_directories(${target} PRIVATE ${KAVREL_GENERATED_DIR})
endfunction()
