# Man pages made from the programs' own --help and --version by Debian's help2man, so that they
# say what the programs say. kavrelrun answers them only outside a request, hence the unset
# GATEWAY_INTERFACE.
find_program(KAVREL_HELP2MAN help2man REQUIRED)
find_program(KAVREL_GZIP gzip REQUIRED)

set(kavrel_man_dir ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${kavrel_man_dir})
set(kavrel_man_pages)

# kavrel_add_man_page(target "what it does, for the NAME section" [INCLUDE file.h2m])
# INCLUDE adds help2man sections of text that --help has no room for.
function(kavrel_add_man_page target summary)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "INCLUDE" "")
  set(page ${kavrel_man_dir}/${target}.1)
  set(include_option)
  if(arg_INCLUDE)
    set(include_option --include=${arg_INCLUDE})
  endif()
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env --unset=GATEWAY_INTERFACE
            ${KAVREL_HELP2MAN} --no-info --section=1 --name=${summary} ${include_option} --output=${page}
            $<TARGET_FILE:${target}>
    COMMAND ${KAVREL_GZIP} -9nf ${page}
    DEPENDS ${target} ${arg_INCLUDE}
    COMMENT "Writing the man page of ${target}"
    VERBATIM)
  set(kavrel_man_pages ${kavrel_man_pages} ${page}.gz PARENT_SCOPE)
endfunction()

kavrel_add_man_page(kavrelrun "run a Kavrel product's Perl code as a web server's CGI program")
kavrel_add_man_page(kavrel-install "install a Kavrel product"
                    INCLUDE ${CMAKE_CURRENT_LIST_DIR}/kavrel-install.h2m)
if(TARGET kavrel-mail)
  kavrel_add_man_page(kavrel-mail "mail a file as one message over SMTP")
endif()
add_custom_target(kavrel-man-pages ALL DEPENDS ${kavrel_man_pages})
install(FILES ${kavrel_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
