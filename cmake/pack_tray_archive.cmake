# Packs the tray archive (see tray_archive.cmake). Run with cmake -P:
#   LISTING         file with one DEST=FILE line per file to pack
#   STAGE           folder in which the layout is put together (emptied first)
#   ARCHIVE         the zip to write
#   VERSION_PREFIX  text before the content hash in "version"

foreach(var LISTING STAGE ARCHIVE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pack_tray_archive: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}/bin" "${STAGE}/Resources")

file(STRINGS "${LISTING}" items)
foreach(item IN LISTS items)
  if(item STREQUAL "")
    continue()
  endif()
  string(REGEX MATCH "^([^=]*)=(.*)$" _ "${item}")
  set(dest "${CMAKE_MATCH_1}")
  set(file "${CMAKE_MATCH_2}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "pack_tray_archive: ${file} does not exist")
  endif()
  get_filename_component(name "${file}" NAME)
  if(EXISTS "${STAGE}/${dest}/${name}")
    message(FATAL_ERROR "pack_tray_archive: two files would be ${dest}/${name}")
  endif()
  file(COPY "${file}" DESTINATION "${STAGE}/${dest}")
endforeach()

# The version: a hash over every packed file's path and content, in a fixed
# order, so that the same layout always gives the same bytes.
file(GLOB_RECURSE packed RELATIVE "${STAGE}" "${STAGE}/bin/*" "${STAGE}/Resources/*")
list(SORT packed)
set(summary "")
foreach(path IN LISTS packed)
  file(SHA256 "${STAGE}/${path}" hash)
  string(APPEND summary "${path} ${hash}\n")
endforeach()
string(SHA256 version "${summary}")
if(VERSION_PREFIX)
  set(version "${VERSION_PREFIX}+${version}")
endif()
file(WRITE "${STAGE}/version" "${version}\n")

file(REMOVE "${ARCHIVE}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf "${ARCHIVE}" --format=zip -- version bin Resources
  WORKING_DIRECTORY "${STAGE}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pack_tray_archive: packing ${ARCHIVE} failed (${status})")
endif()
message(STATUS "tray archive ${ARCHIVE}: version ${version}")
