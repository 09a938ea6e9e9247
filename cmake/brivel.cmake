# Settings and helpers shared by every folder of the tree.

add_compile_options(-Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O2 reports overlapping memcpy and uninitialised members inside
  # libstdc++'s own std::string code (GCC bug 105651 and its relatives); the
  # reports point at the library, not at our code.
  add_compile_options(-Wno-restrict -Wno-maybe-uninitialized)
endif()

if(WIN32)
  # Windows programs use the W functions throughout; text is UTF-8 inside.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # One self-contained program: no libstdc++, libgcc or winpthread DLLs to ship.
  add_link_options(-static-libgcc -static-libstdc++ -static)
endif()

option(BRIVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(BRIVEL_SANITIZE AND NOT WIN32)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

option(BRIVEL_FUZZ "Build the libFuzzer targets (native, clang only)" OFF)
if(BRIVEL_FUZZ)
  if(WIN32 OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BRIVEL_FUZZ needs a native build with clang (clang++-16)")
  endif()
  # libstdc++ 12 offers std::expected only when __cpp_concepts says 202002;
  # clang 16 implements what that value stands for but still reports 201907.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# brivel_fuzz(NAME SOURCES... LIBS... [SEEDS folder] [SEED_SCRIPT script]
#             [DICT file] [MAX_LEN bytes]): one libFuzzer program. Only these
# programs link the fuzzer's driver; the rest of the tree is instrumented
# above. Each target is declared here once: the build writes every
# declaration to fuzz-targets.tsv, which scripts/fuzz reads, and the
# fuzz_targets target builds them all and nothing else. Folders and files
# are relative to the declaring folder; SEED_SCRIPT writes seeds that must
# not be committed (keys) into the folder it is given.
function(brivel_fuzz name)
  if(NOT BRIVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS;SEED_SCRIPT;DICT;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(row "${name}\t$<TARGET_FILE:${name}>")
  foreach(file IN ITEMS SEEDS SEED_SCRIPT DICT)
    if(F_${file})
      string(APPEND row "\t${CMAKE_CURRENT_SOURCE_DIR}/${F_${file}}")
    else()
      string(APPEND row "\t-")
    endif()
  endforeach()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  string(APPEND row "\t${F_MAX_LEN}\n")
  set_property(GLOBAL APPEND PROPERTY BRIVEL_FUZZ_TARGETS ${name})
  set_property(GLOBAL APPEND_STRING PROPERTY BRIVEL_FUZZ_MANIFEST "${row}")
endfunction()

function(_brivel_fuzz_manifest)
  get_property(targets GLOBAL PROPERTY BRIVEL_FUZZ_TARGETS)
  get_property(rows GLOBAL PROPERTY BRIVEL_FUZZ_MANIFEST)
  add_custom_target(fuzz_targets)
  if(targets)
    add_dependencies(fuzz_targets ${targets})
  endif()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.tsv
       CONTENT "# name\tprogram\tseeds\tseed script\tdictionary\tlongest input\n${rows}")
endfunction()
if(BRIVEL_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _brivel_fuzz_manifest)
endif()

find_package(ZLIB REQUIRED)

# Header-only libraries: nlohmann/json and CLI11 from Debian's packages.
add_library(header_libs INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(_hdr ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${_hdr})
  foreach(dir IN LISTS BRIVEL_HOST_HEADERS)
    file(CREATE_LINK /usr/include/${dir} ${_hdr}/${dir} SYMBOLIC)
  endforeach()
  target_include_directories(header_libs SYSTEM INTERFACE ${_hdr})
endif()

# GoogleTest: the system package natively; for the cross build, the sources that
# Debian installs under /usr/src/googletest, built with the cross compiler.
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # googletest's own CMake defines the GTest:: aliases.
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# brivel_test(NAME SOURCES... LIBS ...): one GoogleTest program, its tests
# registered with CTest (under Wine in the cross build, through the emulator).
option(BRIVEL_BUILD_TESTS "Build the test programs" ON)
function(brivel_test name)
  if(NOT BRIVEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  # A test that links anything built on libgcrypt needs its DLLs beside it
  # (in a unity build, one object of a library brings in all of it).
  if(WIN32 AND COMMAND brivel_copy_gcrypt_dlls)
    brivel_copy_gcrypt_dlls(${name})
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Under Wine every process start costs a fraction of a second: run each
    # test program once, as one CTest test, rather than once per test case.
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
