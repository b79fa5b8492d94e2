# The Debian package, built by CPack from the same build as the bundle:
#   cpack --config BUILD/CPackConfig.cmake   (or the "package" workflow preset)
# gives corvane-recorder_VERSION_amd64.deb with the bundle in /usr/lib/corvane-recorder and
# everything in the install rules, stripped. The runtime dependencies are what dpkg-shlibdeps
# finds for the executable and the modules, plus python3 while the recorder service in the
# bundle runs on the system's interpreter (the demo's does).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "corvane-recorder")
set(CPACK_PACKAGE_VENDOR "Corvane Recorder maintainers")
set(CPACK_PACKAGE_CONTACT "Corvane Recorder maintainers <maintainers@corvane.app>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion of a local multitrack recorder")
set(CPACK_PACKAGE_DESCRIPTION
  "Corvane Recorder starts the recorder service, shows its page in a window and
keeps the recorder's state and commands in a status item in the panel
(StatusNotifierItem). It ships a demo recorder service.

Its command line reports a camera file's duration, frame rate, audio tracks and
start timecode, and extracts one audio track as 32-bit float samples.")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The demo service opens the recordings folder with the desktop's opener and finds the music
# folder with xdg-user-dir; without them it says so instead.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils | libglib2.0-bin, xdg-user-dirs")
# Whether the bundle's interpreter is the system's (the demo service's link) is known only once the
# bundle is built; cmake/PackageAtBuild.cmake decides when cpack runs.
set(CPACK_CORVANE_INTERPRETER "${CORVANE_BUNDLE_RESOURCES_DIR}/python/bin/python3")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/PackageAtBuild.cmake")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
set(CPACK_STRIP_FILES ON)
# The package's folders are 0755 whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
include(CPack)
