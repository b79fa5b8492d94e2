# Copies the demo recorder service into RESOURCES_DIR: launch.sh, app/, and python/bin/python3 as a
# link to INTERPRETER. A marker remembers the checksum of the recorder.py it placed; a recorder.py
# that is not the demo's (none placed by it, or changed since) belongs to another service, which is
# left alone.
set(marker "${RESOURCES_DIR}/.demo-service")
set(script "${RESOURCES_DIR}/app/recorder.py")
if(EXISTS "${script}")
  file(MD5 "${script}" installed)
  set(placed "")
  if(EXISTS "${marker}")
    file(READ "${marker}" placed)
    string(STRIP "${placed}" placed)
  endif()
  if(NOT installed STREQUAL placed)
    message(STATUS "Another recorder service is installed in ${RESOURCES_DIR}; demo not copied")
    return()
  endif()
endif()

file(MAKE_DIRECTORY "${RESOURCES_DIR}/app" "${RESOURCES_DIR}/python/bin")
file(COPY_FILE "${SOURCE_DIR}/launch.sh" "${RESOURCES_DIR}/launch.sh" ONLY_IF_DIFFERENT)
file(CHMOD "${RESOURCES_DIR}/launch.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(GLOB app_files RELATIVE "${SOURCE_DIR}/app" "${SOURCE_DIR}/app/*")
foreach(name IN LISTS app_files)
  file(COPY_FILE "${SOURCE_DIR}/app/${name}" "${RESOURCES_DIR}/app/${name}" ONLY_IF_DIFFERENT)
endforeach()
file(CREATE_LINK "${INTERPRETER}" "${RESOURCES_DIR}/python/bin/python3" SYMBOLIC)
file(MD5 "${script}" placed)
file(WRITE "${marker}" "${placed}\n")
