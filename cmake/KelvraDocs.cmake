# Helpers for the files installed beside the programs: compressed manual
# pages and the tools that make them. Tools that are missing turn the file
# off with a warning rather than failing the build; scripts/setup.sh
# installs them, and the package test checks that the package has them all.

find_program(KELVRA_GZIP gzip REQUIRED)

# kelvra_install_man_page(TARGET SOURCE): compresses the manual page SOURCE
# (a file in the build tree, section from its name) as Debian wants and
# installs it; TARGET builds it with the rest.
function(kelvra_install_man_page target source)
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${name})
  set(compressed ${source}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    # -n: no name or time stamp inside, so the package is reproducible
    COMMAND ${KELVRA_GZIP} -9 -n -f -k ${source}
    DEPENDS ${source}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
