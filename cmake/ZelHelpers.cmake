# zel_use_pch(<target> <header>): the header (cmake/pch/) precompiled for the
# target's C++ sources (ZEL_PCH, with clang only: GCC's precompiled headers
# cost more to load than they save).
function(zel_use_pch target header)
  if(NOT ZEL_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/pch/${header}>")
endfunction()

# The precompiled test headers, built once by a small program of their own
# (a C source too: some test programs have C sources).
function(zel_test_pch_host host)
  if(TARGET ${host})
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/${host}.cpp "int main() { return 0; }\n")
  file(WRITE ${CMAKE_BINARY_DIR}/${host}_c.c "int zel_test_pch_c(void) { return 0; }\n")
  add_executable(${host} ${CMAKE_BINARY_DIR}/${host}.cpp ${CMAKE_BINARY_DIR}/${host}_c.c)
  target_link_libraries(${host} PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(${host} PRIVATE -O0 -fPIC)
  target_precompile_headers(${host} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/pch/ZelTestPch.h>"
    "$<$<COMPILE_LANGUAGE:C>:${CMAKE_SOURCE_DIR}/cmake/pch/ZelCPch.h>")
endfunction()

# zel_test_code(<target> <libs...>): test code is built without optimisation
# in every build type (it halves its build; the libraries under test keep
# their flags), with the test headers precompiled: once for all test targets,
# and for each Qt test program on its own (Qt's test library gives each its
# own build folder as a macro).
function(zel_test_code target)
  target_compile_options(${target} PRIVATE -O0)
  if(NOT ZEL_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  if("Qt6::Test" IN_LIST ARGN)
    zel_use_pch(${target} ZelQtTestPch.h)
    return()
  endif()
  zel_test_pch_host(zel_test_pch)
  # A precompiled header is only used with the flags it was made with: all
  # test code builds position independent as the helpers' object libraries
  # and the programs that link Qt must.
  target_compile_options(${target} PRIVATE -fPIC)
  target_precompile_headers(${target} REUSE_FROM zel_test_pch)
endfunction()

# zel_add_library(<target> OUTPUT <name> [LINK <libs...>] [PCH <header>])
# A deliverable's shared library from its src/ tree, with include/ public;
# PCH names its precompiled header in cmake/pch/ (default ZelStdPch.h).
function(zel_add_library target)
  cmake_parse_arguments(ARG "" "OUTPUT;PCH" "LINK" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${target} SHARED ${srcs})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  if(NOT ARG_PCH)
    set(ARG_PCH ZelStdPch.h)
  endif()
  zel_use_pch(${target} ${ARG_PCH})
  if(ARG_OUTPUT)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT} PREFIX "")
  endif()
  if(ARG_LINK)
    target_link_libraries(${target} PUBLIC ${ARG_LINK})
  endif()
endfunction()

# zel_add_gtest(<target> LABEL <labels...> SOURCES <files...> LINK <libs...>
#               [TIMEOUT <s>] [SHARDS <n>])
# One test program; each test case becomes a CTest test of its own process,
# or with ZEL_TEST_SHARDS at N > 0 the program runs as up to N CTest tests
# (one a source file at most, or SHARDS where its few test cases are long),
# each a shard of its test cases in one process.
function(zel_add_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "LABEL;SOURCES;LINK" ${ARGN})
  if(NOT ZEL_BUILD_TESTS)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LINK} TestSupport GTest::gtest GTest::gtest_main GTest::gmock)
  zel_test_code(${target} ${ARG_LINK})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(ZEL_TEST_SHARDS GREATER 0)
    zel_add_gtest_shards(${target} "${ARG_LABEL}" ${ARG_TIMEOUT} "${ARG_SOURCES}" "${ARG_SHARDS}")
    return()
  endif()
  list(GET ARG_LABEL 0 first_label)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    TEST_LIST ${target}_TESTS
    PROPERTIES LABELS ${first_label} TIMEOUT ${ARG_TIMEOUT})
  # gtest_discover_tests passes no list as a property value: the full label
  # list goes on from a file that CTest reads after the discovered tests.
  if(ARG_LABEL STREQUAL first_label)
    return()
  endif()
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${labels_file}
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARG_LABEL}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# The shards of a test program (see zel_add_gtest); a shard's time-out is
# that of a test case times ten.
function(zel_add_gtest_shards target labels timeout sources shards)
  list(LENGTH sources count)
  if(shards GREATER count)
    set(count ${shards})
  endif()
  if(count GREATER ZEL_TEST_SHARDS)
    set(count ${ZEL_TEST_SHARDS})
  endif()
  math(EXPR last "${count} - 1")
  math(EXPR timeout "${timeout} * 10")
  foreach(i RANGE ${last})
    set(name ${target}.shard${i})
    add_test(NAME ${name} COMMAND ${target})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# zel_add_test_common(<prefix> LINK <libs...>): the helpers in tests/common,
# built once as <prefix>_test_common for all the deliverable's test programs
# ($<TARGET_OBJECTS:<prefix>_test_common> in their sources).
function(zel_add_test_common prefix)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/common/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(target ${prefix}_test_common)
  add_library(${target} OBJECT ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_LINK} TestSupport GTest::gtest GTest::gmock)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
  zel_test_code(${target} ${ARG_LINK})
endfunction()

# zel_add_test_dirs(<prefix> LINK <libs...>)
# tests/unit/*.cpp -> <prefix>_tests (label unit); tests/io/*.cpp -> <prefix>_io_tests (label io);
# tests/long/*.cpp -> <prefix>_long_tests (label long: crash, load and soak runs that CI skips).
# Files in tests/common/ are shared by all three programs. The unit and io
# programs of a deliverable listed in ZEL_TSAN_DIRS also get the label tsan and
# join the target zel_tsan_tests.
function(zel_add_test_dirs prefix)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  if(NOT ZEL_BUILD_TESTS)
    return()
  endif()
  file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(tsan OFF)
  if(dir IN_LIST ZEL_TSAN_DIRS)
    set(tsan ON)
  endif()
  zel_add_test_common(${prefix} LINK ${ARG_LINK})
  set(common)
  if(TARGET ${prefix}_test_common)
    set(common $<TARGET_OBJECTS:${prefix}_test_common>)
  endif()
  set(kinds unit io)
  if(ZEL_LONG_TESTS)
    list(APPEND kinds long)
  endif()
  foreach(kind ${kinds})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${kind}/*.cpp)
    if(srcs)
      if(kind STREQUAL "unit")
        set(name ${prefix}_tests)
      else()
        set(name ${prefix}_${kind}_tests)
      endif()
      set(labels ${kind})
      if(tsan AND NOT kind STREQUAL "long")
        list(APPEND labels tsan)
        set_property(GLOBAL APPEND PROPERTY ZEL_TSAN_TESTS ${name})
      endif()
      set(timeout)
      if(kind STREQUAL "long")
        set(timeout TIMEOUT 3600)
      endif()
      zel_add_gtest(${name} LABEL ${labels} ${timeout} SOURCES ${srcs} ${common} LINK ${ARG_LINK})
      target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
    endif()
  endforeach()
endfunction()

# zel_add_fuzzers(LINK <libs...>): tests/fuzz/*.cpp -> one libFuzzer program each
# (clang only, with ZEL_FUZZ on).
function(zel_add_fuzzers)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  if(NOT ZEL_FUZZ)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/*.cpp)
  foreach(f ${srcs})
    get_filename_component(n ${f} NAME_WE)
    add_executable(${n} ${f})
    target_link_libraries(${n} PRIVATE ${ARG_LINK})
    target_include_directories(${n} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_options(${n} PRIVATE -fsanitize=fuzzer)
    target_link_options(${n} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY ZEL_FUZZERS ${n})
  endforeach()
endfunction()

# zel_add_group_target(<target> <property>): a target that builds the programs
# collected in the global property (the test programs run under ThreadSanitizer,
# the fuzzers), so that a run builds only what it runs.
function(zel_add_group_target target property)
  get_property(members GLOBAL PROPERTY ${property})
  add_custom_target(${target})
  if(members)
    add_dependencies(${target} ${members})
  endif()
endfunction()
