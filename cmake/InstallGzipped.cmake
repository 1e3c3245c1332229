# tagfix_install_gzipped(SOURCE DESTINATION): installs a text file the way
# Debian installs manual pages and changelogs, as SOURCE's name plus .gz in
# DESTINATION. gzip -9n: the strongest compression (lintian asks for it), and
# no name or time stamp inside, so that the package builds the same each
# time. Without gzip the file goes in uncompressed. @VARIABLE@ in the text
# (the manual pages' @PROJECT_VERSION@) becomes the variable's value first.
find_program(TAGFIX_GZIP gzip)

function(tagfix_install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  set(configured ${CMAKE_CURRENT_BINARY_DIR}/configured/${name})
  configure_file(${source} ${configured} @ONLY)
  if(NOT TAGFIX_GZIP)
    install(FILES ${configured} DESTINATION ${destination})
    return()
  endif()
  set(plain ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${plain}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${configured} ${plain}
    COMMAND ${TAGFIX_GZIP} -9nf ${plain}
    DEPENDS ${configured}
    COMMENT "Compressing ${name}")
  string(MAKE_C_IDENTIFIER "gzip_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${plain}.gz)
  install(FILES ${plain}.gz DESTINATION ${destination})
endfunction()
