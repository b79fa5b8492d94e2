# Read by cpack (CPACK_PROJECT_CONFIG_FILE) when it makes the package. The icons are SVG, which
# GTK draws only with the SVG loader of gdk-pixbuf (librsvg2-common; the libraries' scan does
# not find a loader). The demo recorder service runs on the system's interpreter through a link
# in the bundle, which makes python3 a dependency; a service that brings its own interpreter
# needs none (dpkg-shlibdeps scans it like the rest).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "librsvg2-common")
  if(IS_SYMLINK "${CPACK_CORVANE_INTERPRETER}")
    file(READ_SYMLINK "${CPACK_CORVANE_INTERPRETER}" target)
    if(IS_ABSOLUTE "${target}" AND target MATCHES "^/usr/bin/python3")
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "librsvg2-common, python3")
    endif()
  endif()
endif()
