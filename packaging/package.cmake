# The packages CPack makes from the install rules of the build (src/): a
# Debian package and a .tar.gz, each holding the executable, the launcher
# entry and the icons. From the build folder: `cpack` makes both,
# `cpack -G DEB` the Debian package alone.

set(CPACK_PACKAGE_NAME "zintaro-sticky-notes")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kovrel Team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Norvane by Zintaro Assistant")
# Debian's Maintainer field wants an address, which the package information
# does not give: a deployment that publishes the package sets its own.
set(NORVANE_PACKAGE_MAINTAINER "Kovrel Team <maintainers@kovrelteam.invalid>"
    CACHE STRING "The Maintainer of the Debian package: name <address>")
set(CPACK_PACKAGE_CONTACT ${NORVANE_PACKAGE_MAINTAINER})
set(CPACK_GENERATOR "DEB;TGZ")
# The debug information stays in the build, not in what users install.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NORVANE_PACKAGE_MAINTAINER})
# Below the summary line, which Debian's Description field opens with.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Sticky notes on the desktop, each in a small window of its own, kept in a\n"
  "local store and listed and searched in a library window: text notes,\n"
  "checklists and voice notes, with an optional Microsoft account sign-in that\n"
  "syncs them with a notes service.")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends comes from the libraries the executable links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Signing in keeps the account's tokens with a Secret Service provider.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")

include(CPack)
