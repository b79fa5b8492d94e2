# The application is laid out as a relocatable bundle, in the build tree and when installed:
#   CorvaneRecorder.app/Contents/MacOS/CorvaneRecorder   the executable (all three modes)
#   CorvaneRecorder.app/Contents/Frameworks/*.so          modules loaded by mode (media, desktop)
#   CorvaneRecorder.app/Contents/Resources/               the recorder service and the icons
set(CORVANE_BUNDLE_NAME "CorvaneRecorder.app")
set(CORVANE_BUNDLE_DIR "${CMAKE_BINARY_DIR}/${CORVANE_BUNDLE_NAME}")
set(CORVANE_BUNDLE_MACOS_DIR "${CORVANE_BUNDLE_DIR}/Contents/MacOS")
set(CORVANE_BUNDLE_FRAMEWORKS_DIR "${CORVANE_BUNDLE_DIR}/Contents/Frameworks")
set(CORVANE_BUNDLE_RESOURCES_DIR "${CORVANE_BUNDLE_DIR}/Contents/Resources")
set(CORVANE_EXECUTABLE "${CORVANE_BUNDLE_MACOS_DIR}/CorvaneRecorder")
file(MAKE_DIRECTORY "${CORVANE_BUNDLE_MACOS_DIR}" "${CORVANE_BUNDLE_FRAMEWORKS_DIR}"
     "${CORVANE_BUNDLE_RESOURCES_DIR}")

# Installed, the bundle is the package's private folder, with the command on the PATH a link to
# its executable (packaging/): the executable still finds the bundle from its own path.
set(CORVANE_INSTALL_BUNDLE "lib/corvane-recorder/${CORVANE_BUNDLE_NAME}")

# A module is a shared library that the executable loads with dlopen for one mode only, so the
# light modes never map the libraries of the heavy ones.
function(corvane_add_module target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    LIBRARY_OUTPUT_DIRECTORY "${CORVANE_BUNDLE_FRAMEWORKS_DIR}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
  install(TARGETS ${target} LIBRARY DESTINATION "${CORVANE_INSTALL_BUNDLE}/Contents/Frameworks")
endfunction()
