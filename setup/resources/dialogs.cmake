# The installer dialog templates. The resource script is the one source of both forms: the Windows
# DLL carries the templates as resources, and elsewhere the bytes windres compiles from the same
# script are built in as arrays (reached through KaGetDialogTemplate). The Windows build makes the
# arrays too, so that its tests can hold them against the DLL's resources.
set(KAVREL_DIALOGS_RC ${CMAKE_CURRENT_LIST_DIR}/dialogs.rc)
set(KAVREL_DIALOGS_RES ${CMAKE_CURRENT_BINARY_DIR}/dialogs.res)
set(KAVREL_DIALOGS_CPP ${CMAKE_CURRENT_BINARY_DIR}/dialog_templates_data.cpp)

if(WIN32)
  enable_language(RC)
  target_sources(kavrelsetup PRIVATE ${KAVREL_DIALOGS_RC})
  set(KAVREL_WINDRES ${CMAKE_RC_COMPILER})
else()
  # mingw's windres (with its preprocessor and windows.h) compiles the script for the POSIX build too.
  find_program(KAVREL_WINDRES NAMES x86_64-w64-mingw32-windres i686-w64-mingw32-windres REQUIRED)
endif()

add_custom_command(
  OUTPUT ${KAVREL_DIALOGS_RES}
  COMMAND ${KAVREL_WINDRES} -I ${CMAKE_CURRENT_SOURCE_DIR}/include -O res ${KAVREL_DIALOGS_RC} ${KAVREL_DIALOGS_RES}
  DEPENDS ${KAVREL_DIALOGS_RC} ${CMAKE_CURRENT_SOURCE_DIR}/include/kavrelsetup_dialog_ids.h
  COMMENT "Compiling the dialog templates to a .res file")
add_custom_command(
  OUTPUT ${KAVREL_DIALOGS_CPP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/embed_dialogs.py ${KAVREL_DIALOGS_RES} ${KAVREL_DIALOGS_CPP}
  DEPENDS ${KAVREL_DIALOGS_RES} ${CMAKE_CURRENT_LIST_DIR}/embed_dialogs.py
  COMMENT "Turning the dialog templates into C++ arrays")

add_library(kavrelsetup_dialogs STATIC ${CMAKE_CURRENT_SOURCE_DIR}/core/dialog_templates.cpp ${KAVREL_DIALOGS_CPP})
set_target_properties(kavrelsetup_dialogs PROPERTIES CXX_VISIBILITY_PRESET hidden)
target_include_directories(kavrelsetup_dialogs PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kavrelsetup_dialogs PUBLIC kavrelsetup_contract)

if(NOT WIN32)
  target_sources(kavrelsetup PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/exports/dialog_template_export.cpp)
  target_link_libraries(kavrelsetup PRIVATE kavrelsetup_dialogs)
endif()
