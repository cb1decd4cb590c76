# zel_add_library(<target> OUTPUT <name> [LINK <libs...>])
# A deliverable's shared library from its src/ tree, with include/ public.
function(zel_add_library target)
  cmake_parse_arguments(ARG "" "OUTPUT" "LINK" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${target} SHARED ${srcs})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  if(ARG_OUTPUT)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT} PREFIX "")
  endif()
  if(ARG_LINK)
    target_link_libraries(${target} PUBLIC ${ARG_LINK})
  endif()
endfunction()

# zel_add_gtest(<target> LABEL <label> SOURCES <files...> LINK <libs...>)
# One test program; each test case becomes a CTest test of its own process.
function(zel_add_gtest target)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LINK" ${ARGN})
  if(NOT ZEL_BUILD_TESTS)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LINK} TestSupport GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# zel_add_test_dirs(<prefix> LINK <libs...>)
# tests/unit/*.cpp -> <prefix>_tests (label unit); tests/io/*.cpp -> <prefix>_io_tests (label io).
# Files in tests/common/ are shared by both programs.
function(zel_add_test_dirs prefix)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  if(NOT ZEL_BUILD_TESTS)
    return()
  endif()
  file(GLOB common CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/common/*.cpp)
  foreach(kind unit io)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${kind}/*.cpp)
    if(srcs)
      if(kind STREQUAL "unit")
        set(name ${prefix}_tests)
      else()
        set(name ${prefix}_${kind}_tests)
      endif()
      zel_add_gtest(${name} LABEL ${kind} SOURCES ${srcs} ${common} LINK ${ARG_LINK})
      target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
    endif()
  endforeach()
endfunction()
