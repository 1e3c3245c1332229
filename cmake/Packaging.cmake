# The Debian package: `make package` (or `cmake --build BUILD --target
# package`) writes ${TAGFIX_DEB_FILE} into the build folder. It holds what
# `cmake --install` puts under /usr: tagfix and its desktop entry and icons
# (when the dialog is built), tagfix-cli, its manual page and its bash
# completion, and the message catalogues (po/).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tagfix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tagfix")
set(CPACK_PACKAGE_CONTACT "tagfix maintainers <maintainers@tagfix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Repairs the year frame of ID3v2.3 tags in MP3 files, in place")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "In every .mp3 file of a folder tree whose ID3v2 tag is version 2.3, the\n"
  "first TDRC frame identifier becomes TYER, so that players that read only\n"
  "TYER show the year. Only those four bytes are written (and a CRC-32 of\n"
  "the frames where the tag carries one), and the file's length never\n"
  "changes. tagfix is the dialog (Japanese texts), tagfix-cli the command\n"
  "line, with a dry run, a journal and an undo.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The debug information stays in the build folder.
set(CPACK_STRIP_FILES ON)

# What Debian asks of every package beside the programs, in
# /usr/share/doc/tagfix: the copyright file in the machine-readable format
# (the licence text taken from LICENSE, each line indented as the format
# wants, an empty line as " .") and the changelog. lintian (the package
# test runs it) finds nothing to report; a tag that had to stay would go into
# usr/share/lintian/overrides/tagfix, each with a comment line giving the
# reason above it.
include(GNUInstallDirs)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tagfix_licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" tagfix_match "${tagfix_licence}")
set(TAGFIX_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${tagfix_licence}" "Permission is hereby granted" tagfix_body_start)
string(SUBSTRING "${tagfix_licence}" ${tagfix_body_start} -1 TAGFIX_LICENSE_TEXT)
string(STRIP "${TAGFIX_LICENSE_TEXT}" TAGFIX_LICENSE_TEXT)
string(REPLACE "\n\n" "\n.\n" TAGFIX_LICENSE_TEXT "${TAGFIX_LICENSE_TEXT}")
string(REPLACE "\n" "\n " TAGFIX_LICENSE_TEXT " ${TAGFIX_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
tagfix_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_INSTALL_DOCDIR})

execute_process(COMMAND dpkg --print-architecture
  OUTPUT_VARIABLE TAGFIX_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT TAGFIX_DEB_ARCH)
  set(TAGFIX_DEB_ARCH amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TAGFIX_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME "tagfix_${PROJECT_VERSION}_${TAGFIX_DEB_ARCH}.deb")
set(TAGFIX_DEB_FILE "${CMAKE_BINARY_DIR}/${CPACK_DEBIAN_FILE_NAME}")

# Shared-library dependencies from the binaries themselves (dpkg-shlibdeps,
# in dpkg-dev); the rest is what the dialog needs at run time and no linker
# sees: a Qt platform plugin to open a window at all, the IPA Gothic font for
# its Japanese texts ("MS UI Gothic" falls back to it), and Qt's own Japanese
# translations for the standard buttons and the folder picker.
find_program(TAGFIX_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(TAGFIX_FILE_PROGRAM file)
if(TAGFIX_DPKG_SHLIBDEPS AND TAGFIX_FILE_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(tagfix_lib_depends "")
else()
  message(STATUS "dpkg-shlibdeps or file not found: the package lists its library dependencies by hand")
  set(tagfix_lib_depends "libc6, libstdc++6, libgcc-s1")
  if(TARGET tagfix)
    string(APPEND tagfix_lib_depends ", libqt6widgets6 (>= 6.2), libqt6gui6 (>= 6.2), libqt6core6 (>= 6.2)")
  endif()
endif()
set(tagfix_depends ${tagfix_lib_depends})
# bash-completion loads the completion that the package installs; without it
# a minimal system completes nothing for tagfix-cli.
set(tagfix_recommends bash-completion)
if(TARGET tagfix)
  list(APPEND tagfix_depends "qt6-qpa-plugins" "fonts-ipafont-gothic")
  # fonts-noto-cjk: Hangul and Chinese in names, which the IPA font lacks.
  list(APPEND tagfix_recommends "qt6-translations-l10n" "fonts-noto-cjk")
endif()
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS "${tagfix_recommends}")
list(FILTER tagfix_depends EXCLUDE REGEX "^$")
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${tagfix_depends}")

include(CPack)
