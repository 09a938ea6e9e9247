# The tray archive: the tray application's install layout packed into the zip
# that the plugin service ships beside its program and unpacks into the
# tray's install folder.
#
#   bin/        the tray program and the DLLs it needs
#   Resources/  the tray's resource files
#   version     bytes that identify this build of the layout
#
# The service replaces an installed tray exactly when "version" differs, so
# it is computed from what is packed (a SHA-256 over every file's path and
# bytes): a rebuild that changes nothing does not make every machine reinstall,
# and any change to any file does.
#
# Folders that make parts of the layout add to it with
#   brivel_tray_archive_add(DEST bin|Resources FILES file... [DEPENDS target...])
# The tray program itself (target platform-brivel-tray) and, on Windows, the
# libgcrypt DLLs are added on their own when the target exists. Until then
# the archive holds whatever of the layout exists, and its version.
#
# The archive is built as target `tray_archive`, into
# ${CMAKE_BINARY_DIR}/${BRIVEL_TRAY_ARCHIVE_NAME}.

set(BRIVEL_TRAY_ARCHIVE_NAME "platform-brivel-tray.zip" CACHE STRING
    "File name of the tray archive (the plugin configuration's brivelTray.zipFileName)")
set(BRIVEL_TRAY_ARCHIVE_VERSION_PREFIX "1.0.0" CACHE STRING
    "Text put before the content hash in the tray archive's version file")

define_property(GLOBAL PROPERTY BRIVEL_TRAY_ARCHIVE_FILES
  BRIEF_DOCS "dest=file pairs packed into the tray archive"
  FULL_DOCS "Each item is DEST=ABSOLUTE_FILE, DEST being bin or Resources (or a folder below them).")
define_property(GLOBAL PROPERTY BRIVEL_TRAY_ARCHIVE_DEPENDS
  BRIEF_DOCS "targets the tray archive waits for" FULL_DOCS "Targets built before the archive is packed.")

function(brivel_tray_archive_add)
  cmake_parse_arguments(A "" "DEST" "FILES;DEPENDS" ${ARGN})
  if(NOT A_DEST MATCHES "^(bin|Resources)(/.*)?$")
    message(FATAL_ERROR "brivel_tray_archive_add: DEST must be bin or Resources, not '${A_DEST}'")
  endif()
  foreach(file IN LISTS A_FILES)
    if(NOT file MATCHES "^\\$<" AND NOT IS_ABSOLUTE "${file}")
      set(file "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endif()
    set_property(GLOBAL APPEND PROPERTY BRIVEL_TRAY_ARCHIVE_FILES "${A_DEST}=${file}")
  endforeach()
  if(A_DEPENDS)
    set_property(GLOBAL APPEND PROPERTY BRIVEL_TRAY_ARCHIVE_DEPENDS ${A_DEPENDS})
  endif()
endfunction()

# Runs once the whole tree has been read, so that every folder has had its say
# and the tray program's target is known.
function(_brivel_tray_archive_target)
  if(TARGET platform-brivel-tray)
    brivel_tray_archive_add(DEST bin FILES $<TARGET_FILE:platform-brivel-tray> DEPENDS platform-brivel-tray)
    if(WIN32)
      brivel_tray_archive_add(DEST bin FILES ${GCRYPT_DLL} ${GPG_ERROR_DLL})
    endif()
  endif()
  get_property(files GLOBAL PROPERTY BRIVEL_TRAY_ARCHIVE_FILES)
  get_property(depends GLOBAL PROPERTY BRIVEL_TRAY_ARCHIVE_DEPENDS)
  set(file_depends "")
  foreach(item IN LISTS files)
    string(REGEX REPLACE "^[^=]*=" "" file "${item}")
    list(APPEND file_depends "${file}")
  endforeach()
  # The list travels to the packing script in a file: generator expressions
  # are resolved there at generation time, and no command line grows long.
  string(REPLACE ";" "\n" listing "${files}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tray-archive-files-$<CONFIG>.txt CONTENT "${listing}\n")
  set(archive ${CMAKE_BINARY_DIR}/${BRIVEL_TRAY_ARCHIVE_NAME})
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND}
      -DLISTING=${CMAKE_BINARY_DIR}/tray-archive-files-$<CONFIG>.txt
      -DSTAGE=${CMAKE_BINARY_DIR}/tray-archive
      -DARCHIVE=${archive}
      "-DVERSION_PREFIX=${BRIVEL_TRAY_ARCHIVE_VERSION_PREFIX}"
      -P ${PROJECT_SOURCE_DIR}/cmake/pack_tray_archive.cmake
    DEPENDS ${file_depends} ${depends} ${PROJECT_SOURCE_DIR}/cmake/pack_tray_archive.cmake
            ${CMAKE_BINARY_DIR}/tray-archive-files-$<CONFIG>.txt
    COMMENT "Packing the tray archive ${BRIVEL_TRAY_ARCHIVE_NAME}"
    VERBATIM)
  add_custom_target(tray_archive ALL DEPENDS ${archive})

  if(BRIVEL_BUILD_TESTS)
    add_test(NAME tray_archive_test
      COMMAND ${CMAKE_COMMAND} -DWORK=${CMAKE_BINARY_DIR}/tray_archive_test
              -DPACKER=${PROJECT_SOURCE_DIR}/cmake/pack_tray_archive.cmake
              -P ${PROJECT_SOURCE_DIR}/cmake/tray_archive_test.cmake)
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _brivel_tray_archive_target)
