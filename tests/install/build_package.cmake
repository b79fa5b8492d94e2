# Builds the Debian package of BINARY_DIR into a fresh PACKAGE_DIR, as the README's install
# command does.
file(REMOVE_RECURSE "${PACKAGE_DIR}")
file(MAKE_DIRECTORY "${PACKAGE_DIR}")
execute_process(COMMAND "${CPACK}" --config "${BINARY_DIR}/CPackConfig.cmake" -B "${PACKAGE_DIR}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status})")
endif()
file(GLOB packages "${PACKAGE_DIR}/*.deb")
if(NOT packages)
  message(FATAL_ERROR "cpack made no .deb in ${PACKAGE_DIR}")
endif()
