# The Debian package, built by `cpack -G DEB` in a build tree (see
# scripts/package.sh). It holds what `cmake --install` installs, under /usr,
# with the dependencies that dpkg-shlibdeps finds for the two programs.

set(CPACK_PACKAGE_NAME kelvra)
set(CPACK_PACKAGE_VENDOR "The Kelvra developers")
set(CPACK_PACKAGE_CONTACT "The Kelvra developers <kelvra@kelvra.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split files into pieces and join them, with text tools")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KELVRA_WEBSITE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own translations, so its boxes and dialogs speak the window's
# language; loaded at run time, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-translations-l10n)
# The extended description under the summary; CPack indents its lines and
# marks the empty one as Debian wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kelvra cuts a file into pieces of a given size, into a given number of
equal parts, or in front of every occurrence of a marker text, and joins
files together again, end to end or by collecting every span between a
start and an end text. Text files in UTF-8, UTF-16 and legacy code pages
(GBK, Big5, Shift_JIS, EUC-KR) are cut without splitting a character.

Beside them it has three small text tools: replace in a file, show byte
values, convert ASCII case. The package holds the window program kelvra
and the command-line tool kelvra-cli.")

# Files every Debian package carries: copyright and changelog under
# /usr/share/doc/kelvra, the changelog compressed.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${changelog} @ONLY)
add_custom_command(
  OUTPUT ${changelog}.gz
  COMMAND ${KELVRA_GZIP} -9 -n -f -k ${changelog}
  DEPENDS ${changelog}
  VERBATIM)
add_custom_target(kelvra-changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${doc_dir})
install(FILES ${changelog}.gz DESTINATION ${doc_dir})

include(CPack)
