# Writes INPUT's bytes into OUTPUT as the C++ string constant NAME, so that a program kept in a
# file of its own (and tested on its own) is built into the launcher.
file(READ "${INPUT}" content)
get_filename_component(source "${INPUT}" NAME)
string(FIND "${content}" ")KAVREL_TEXT\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's end marker")
endif()
file(WRITE "${OUTPUT}" "// Built from ${source}; edit that file, not this one.\n"
  "namespace kavrel::fastcgi {\n"
  "extern const char* const ${NAME};\n"
  "const char* const ${NAME} = \"#line 1 \\\"${source}\\\"\\n\" R\"KAVREL_TEXT(${content})KAVREL_TEXT\";\n"
  "}  // namespace kavrel::fastcgi\n")
