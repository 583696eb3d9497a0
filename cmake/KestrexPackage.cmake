# The Debian package, made by CPack from an install into /usr: `cpack -G DEB` in the release
# build folder (scripts/package.sh does the whole). Its dependencies are what dpkg-shlibdeps
# finds the installed programs and the resource module linked against.
set(CPACK_PACKAGE_NAME kestrex)
set(CPACK_PACKAGE_VENDOR "Kestrex")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recover deleted files from NTFS and FAT volumes")
set(CPACK_PACKAGE_DESCRIPTION "Kestrex finds deleted files on NTFS and FAT16/FAT32 volumes (disk images, partitions and
block devices) by reading the volume's own structures, and writes the files you pick to a folder
elsewhere. It never writes to the volume it recovers from. The package holds the desktop program
kestrex, the command-line program kestrex-cli, and a small helper that polkit starts to open a
disk read-only for a user who may not read it.")
set(CPACK_PACKAGE_CONTACT "Kestrex developers <kestrex@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # kestrex_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec lets the desktop program read a disk without running as root; without it the program
# says how to get the right instead.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# cpack installs what is built and builds nothing itself: scripts/package.sh builds the installed
# programs first, so a package never waits for the benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
