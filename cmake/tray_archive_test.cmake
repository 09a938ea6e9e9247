# Checks the tray archive's packing: the layout arrives whole, the version is
# the same for the same layout and differs when any byte does.
#   WORK    a scratch folder
#   PACKER  pack_tray_archive.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/src")
file(WRITE "${WORK}/src/platform-brivel-tray.exe" "program")
file(WRITE "${WORK}/src/lib.dll" "library")
file(WRITE "${WORK}/src/icon.png" "picture")
file(WRITE "${WORK}/listing.txt"
     "bin=${WORK}/src/platform-brivel-tray.exe\nbin=${WORK}/src/lib.dll\nResources=${WORK}/src/icon.png\n")

function(pack name)
  execute_process(COMMAND ${CMAKE_COMMAND} -DLISTING=${WORK}/listing.txt -DSTAGE=${WORK}/stage
                          -DARCHIVE=${WORK}/${name}.zip -DVERSION_PREFIX=1.0.0 -P ${PACKER}
                  RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "packing failed")
  endif()
  file(REMOVE_RECURSE "${WORK}/out-${name}")
  file(MAKE_DIRECTORY "${WORK}/out-${name}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK}/${name}.zip WORKING_DIRECTORY ${WORK}/out-${name}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "unpacking ${name}.zip failed")
  endif()
endfunction()

function(expect_file path content)
  file(READ "${path}" got)
  if(NOT got STREQUAL content)
    message(FATAL_ERROR "${path}: expected '${content}', got '${got}'")
  endif()
endfunction()

pack(first)
expect_file(${WORK}/out-first/bin/platform-brivel-tray.exe "program")
expect_file(${WORK}/out-first/bin/lib.dll "library")
expect_file(${WORK}/out-first/Resources/icon.png "picture")
file(READ ${WORK}/out-first/version first)
if(NOT first MATCHES "^1\\.0\\.0\\+[0-9a-f]+\n$")
  message(FATAL_ERROR "unexpected version text '${first}'")
endif()

pack(again)
file(READ ${WORK}/out-again/version again)
if(NOT again STREQUAL first)
  message(FATAL_ERROR "the same layout gave another version")
endif()

file(WRITE "${WORK}/src/icon.png" "picturf")
pack(changed)
file(READ ${WORK}/out-changed/version changed)
if(changed STREQUAL first)
  message(FATAL_ERROR "a changed resource kept the version")
endif()
file(REMOVE_RECURSE "${WORK}")
