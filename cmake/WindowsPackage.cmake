# The Windows packages: `make windows-package` (or the target windows-package
# of the Windows build) writes ${TAGFIX_WINDOWS_ZIP}: tagfix.exe,
# tagfix-cli.exe, a short read-me and the licence, in one folder; and
# ${TAGFIX_WINDOWS_MSI}, the installer of the same files
# (packaging/windows/tagfix.wxs, built by packaging/windows/build-msi).
set(TAGFIX_WINDOWS_PACKAGE_NAME tagfix-${PROJECT_VERSION}-windows-x64)
set(TAGFIX_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/${TAGFIX_WINDOWS_PACKAGE_NAME}.zip)
set(TAGFIX_WINDOWS_STAGE ${CMAKE_BINARY_DIR}/package/${TAGFIX_WINDOWS_PACKAGE_NAME})
set(TAGFIX_WINDOWS_MSI ${CMAKE_BINARY_DIR}/${TAGFIX_WINDOWS_PACKAGE_NAME}.msi)
add_custom_command(OUTPUT ${TAGFIX_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/package
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TAGFIX_WINDOWS_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tagfix> $<TARGET_FILE:tagfix-cli> ${TAGFIX_WINDOWS_STAGE}
  COMMAND ${CMAKE_STRIP} ${TAGFIX_WINDOWS_STAGE}/tagfix.exe ${TAGFIX_WINDOWS_STAGE}/tagfix-cli.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/windows-readme.txt ${TAGFIX_WINDOWS_STAGE}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${TAGFIX_WINDOWS_STAGE}/LICENSE
  COMMAND ${CMAKE_COMMAND} -E rm -f ${TAGFIX_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/package
    ${CMAKE_COMMAND} -E tar cf ${TAGFIX_WINDOWS_ZIP} --format=zip ${TAGFIX_WINDOWS_PACKAGE_NAME}
  DEPENDS tagfix tagfix-cli ${PROJECT_SOURCE_DIR}/docs/windows-readme.txt ${PROJECT_SOURCE_DIR}/LICENSE
  COMMENT "Packing ${TAGFIX_WINDOWS_PACKAGE_NAME}.zip")
set(TAGFIX_MSI_SOURCES ${PROJECT_SOURCE_DIR}/packaging/windows/tagfix.wxs ${PROJECT_SOURCE_DIR}/packaging/windows/build-msi
  ${PROJECT_SOURCE_DIR}/app/win32/tagfix.ico)
add_custom_command(OUTPUT ${TAGFIX_WINDOWS_MSI}
  COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/windows/build-msi ${TAGFIX_WINDOWS_STAGE}
    ${PROJECT_SOURCE_DIR}/app/win32/tagfix.ico ${PROJECT_VERSION} ${TAGFIX_WINDOWS_MSI}
  DEPENDS ${TAGFIX_WINDOWS_ZIP} ${TAGFIX_MSI_SOURCES}
  COMMENT "Building ${TAGFIX_WINDOWS_PACKAGE_NAME}.msi")
add_custom_target(windows-package DEPENDS ${TAGFIX_WINDOWS_ZIP} ${TAGFIX_WINDOWS_MSI})
