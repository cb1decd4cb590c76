# Resource compiler: embeds a module's readable resource source (XML) and the
# files it names into C++.
#
# zel_add_resources(<target> SOURCE <file.xml> SYMBOL <function> [FILES <files...>])
#   adds `extern "C" const res::ResourceBlob* <function>()` to <target>: the
#   module's built-in resources.
# zel_add_language_library(<target> OUTPUT <file name without .so> SOURCE <file.xml> [FILES ...])
#   a language resource library: a shared library that exports only its
#   resources (ZelLanguageResources).
set(ZEL_RES_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedResources.cmake)
set(ZEL_RES_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/../include)

function(zel_embed_resources out symbol source)
  get_filename_component(source ${source} ABSOLUTE)
  set(files)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${abs})
  endforeach()
  string(REPLACE ";" "," files_arg "${files}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DSYMBOL=${symbol} -DOUT=${out}
            "-DFILES=${files_arg}" -P ${ZEL_RES_EMBED_SCRIPT}
    DEPENDS ${source} ${files} ${ZEL_RES_EMBED_SCRIPT}
    COMMENT "Compiling resources ${source}")
endfunction()

function(zel_add_resources target)
  cmake_parse_arguments(ARG "" "SOURCE;SYMBOL" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${ARG_SYMBOL}.cpp)
  zel_embed_resources(${out} ${ARG_SYMBOL} ${ARG_SOURCE} ${ARG_FILES})
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${ZEL_RES_INCLUDE_DIR})
endfunction()

function(zel_add_language_library target)
  cmake_parse_arguments(ARG "" "SOURCE;OUTPUT" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_lang.cpp)
  zel_embed_resources(${out} ZelLanguageResources ${ARG_SOURCE} ${ARG_FILES})
  add_library(${target} SHARED ${out})
  target_include_directories(${target} PRIVATE ${ZEL_RES_INCLUDE_DIR})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT} PREFIX "" SUFFIX ".so")
endfunction()
