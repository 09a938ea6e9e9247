# Runs the real program the way the agent core or a person would, from a
# fresh folder holding a copy of it, so that its default log file lands
# there. Arguments: PROGRAM, EMULATOR (empty natively; the Wine runner in the
# cross build), WORK_DIR.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${PROGRAM}" DESTINATION "${WORK_DIR}")
# The DLLs that ship beside the program (libgcrypt's, in the Windows builds).
get_filename_component(_program_dir "${PROGRAM}" DIRECTORY)
file(GLOB _dlls "${_program_dir}/*.dll")
if(_dlls)
  file(COPY ${_dlls} DESTINATION "${WORK_DIR}")
endif()
get_filename_component(_name "${PROGRAM}" NAME)
set(_exe "${WORK_DIR}/${_name}")
set(_log "${WORK_DIR}/brivel_agent_plugin.log")
set(_failures "")

macro(fail message)
  string(APPEND _failures "  ${message}\n")
endmacro()

# Sets out, err and rc.
function(run)
  execute_process(COMMAND ${EMULATOR} "${_exe}" ${ARGN}
                  WORKING_DIRECTORY "${WORK_DIR}"
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc
                  TIMEOUT 120)
  set(out "${_out}" PARENT_SCOPE)
  set(err "${_err}" PARENT_SCOPE)
  set(rc "${_rc}" PARENT_SCOPE)
endfunction()

function(read_log out)
  set(_text "")
  if(EXISTS "${_log}")
    file(READ "${_log}" _text)
  endif()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

# "Version": the JSON record alone on standard output, members in order, no
# line end, status 0.
run(Version)
string(JOIN "" _record
  "^{\"name\":\"[^\"]+\",\"file_version\":\"[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\",\"product_version\":\"[^\"]+\","
  "\"lastModifiedOn\":\"0001-01-01T00:00:00Z\",\"build_sha\":\"[0-9a-f]+\",\"compiled_on\":\"[^\"]+\","
  "\"running_since\":\"[^\"]+\"}$")
if(NOT rc STREQUAL "0")
  fail("Version: exit status ${rc}, want 0")
endif()
if(NOT out MATCHES "${_record}")
  fail("Version: standard output is not the version record alone: [${out}]")
endif()
string(REGEX MATCH "\"build_sha\":\"([0-9a-f]*)\"" _ignored "${out}")
string(LENGTH "${CMAKE_MATCH_1}" _sha_length)
if(NOT _sha_length EQUAL 40)
  fail("Version: build_sha has ${_sha_length} digits, want 40")
endif()

# The built-in help: text on standard output, status 0, the service not run.
foreach(_help IN ITEMS --help help)
  run(${_help})
  if(NOT rc STREQUAL "0")
    fail("${_help}: exit status ${rc}, want 0")
  endif()
  if(NOT out MATCHES "Usage:" OR NOT out MATCHES "Version")
    fail("${_help}: no help text on standard output: [${out}]")
  endif()
endforeach()
read_log(_log_text)
if(_log_text MATCHES "executeMain")
  fail("help ran the service body: [${_log_text}]")
endif()

# A flag the program does not define: the usage error, then the log line,
# and still status 0.
run(--no-such-flag)
if(NOT rc STREQUAL "0")
  fail("--no-such-flag: exit status ${rc}, want 0")
endif()
if(NOT err MATCHES "--no-such-flag")
  fail("--no-such-flag: no usage error on standard error: [${err}]")
endif()
read_log(_log_text)
if(NOT _log_text MATCHES "AppInitFailed" OR NOT _log_text MATCHES "error in initializing app with error [^\n]*--no-such-flag")
  fail("--no-such-flag: no AppInitFailed line in ${_log}: [${_log_text}]")
endif()

# Plain arguments go to the service body, which cannot load a configuration
# that is not there: status 1.
run(cfg.json)
if(NOT rc STREQUAL "1")
  fail("cfg.json: exit status ${rc}, want 1")
endif()
read_log(_log_text)
if(NOT _log_text MATCHES "ConfigLoadFailed failed to load config with error: open cfg.json")
  fail("cfg.json: the service body did not report the configuration: [${_log_text}]")
endif()

if(_failures)
  message(FATAL_ERROR "program test failed:\n${_failures}")
endif()
message(STATUS "program test passed")
