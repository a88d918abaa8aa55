# The packages CPack makes from the install rules of the build (src/ and the
# manual page and changelog below): a Debian package, an RPM package and a
# .tar.gz, each holding the executable, the launcher entry, the icons, the
# manual page and the changelog. From the build folder: `cpack` makes all
# three, `cpack -G DEB` or `cpack -G RPM` one alone.

set(CPACK_PACKAGE_NAME "zintaro-sticky-notes")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kovrel Team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Norvane by Zintaro Assistant")
# Debian's Maintainer field wants an address, which the package information
# does not give: a deployment that publishes the package sets its own.
set(NORVANE_PACKAGE_MAINTAINER "Kovrel Team <maintainers@kovrelteam.invalid>"
    CACHE STRING "The Maintainer of the Debian package: name <address>")
set(CPACK_PACKAGE_CONTACT ${NORVANE_PACKAGE_MAINTAINER})
set(CPACK_GENERATOR "DEB;RPM;TGZ")
# The debug information stays in the build, not in what users install.
set(CPACK_STRIP_FILES ON)

# The manual page and the changelog go in gzip-compressed at the highest
# level and without a name or time in the header, as Debian's policy asks
# (lintian checks both). The changelog is the one of a native package:
# changelog.gz in the package's documentation folder. There is no copyright
# file, as no licence is set.
find_program(NORVANE_GZIP gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(norvane_package_docs)
foreach(plain ${PROJECT_SOURCE_DIR}/packaging/linux/norvane.1 ${PROJECT_BINARY_DIR}/packaging/changelog)
  get_filename_component(name ${plain} NAME)
  set(packed ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${packed}
                     COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${NORVANE_GZIP} ${plain} ${packed}
                     DEPENDS ${plain} VERBATIM)
  list(APPEND norvane_package_docs ${packed})
endforeach()
add_custom_target(norvane_package_docs ALL DEPENDS ${norvane_package_docs})
include(GNUInstallDirs)
install(FILES ${PROJECT_BINARY_DIR}/packaging/norvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NORVANE_PACKAGE_MAINTAINER})
# Below the summary line, which Debian's Description field opens with; the
# RPM package's description is the same text.
string(CONCAT NORVANE_PACKAGE_DESCRIPTION
  "Sticky notes on the desktop, each in a small window of its own, kept in a\n"
  "local store and listed and searched in a library window: text notes,\n"
  "checklists and voice notes, with an optional Microsoft account sign-in that\n"
  "syncs them with a notes service.")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION ${NORVANE_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends comes from the libraries the executable links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Signing in keeps the account's tokens with a Secret Service provider.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")

set(CPACK_RPM_PACKAGE_DESCRIPTION ${NORVANE_PACKAGE_DESCRIPTION})
# name-version-release.arch.rpm, as rpmbuild names its packages.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# Requires comes from the libraries the executable links (rpmbuild's
# automatic dependencies). The License tag, which rpmbuild cannot do without,
# stays at CPack's "unknown": no licence is set.
set(CPACK_RPM_PACKAGE_AUTOREQ yes)
# The package owns its files and its documentation folder, not the shared
# folders they sit in (the filesystem and icon theme packages own those).
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/man /usr/share/man/man1 /usr/share/icons
    /usr/share/icons/hicolor)
foreach(size 32x32 128x128 256x256)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/icons/hicolor/${size}
       /usr/share/icons/hicolor/${size}/apps)
endforeach()

include(CPack)
