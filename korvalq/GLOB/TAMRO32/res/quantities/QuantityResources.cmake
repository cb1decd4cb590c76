# tamro_quantity_resources(<xml var> <files var> TABLE <table.txt> BASE <resources.xml> NAME <name>)
# Compiles a quantity table into raw-data resource files and a copy of the
# base resource source with a <data> entry per file; hand both to
# zel_add_resources or zel_add_language_library (SOURCE <xml> FILES <files>).
set(TAMRO_QUANTITY_MERGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/MergeResources.cmake)

function(tamro_quantity_resources xml_var files_var)
  cmake_parse_arguments(ARG "" "TABLE;BASE;NAME" "" ${ARGN})
  get_filename_component(table ${ARG_TABLE} ABSOLUTE)
  get_filename_component(base ${ARG_BASE} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME})
  file(MAKE_DIRECTORY ${dir})
  file(STRINGS ${table} lines REGEX "^(unit|quantity) [0-9]+ ")
  set(files)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[a-z]+ ([0-9]+)" match "${line}")
    list(APPEND files ${dir}/${CMAKE_MATCH_1}.bin)
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  add_custom_command(OUTPUT ${files} ${dir}/data.xml
    COMMAND MakeQuantityResources ${table} ${dir}
    DEPENDS MakeQuantityResources ${table}
    COMMENT "Compiling quantities ${table}")
  add_custom_command(OUTPUT ${dir}/${ARG_NAME}.xml
    COMMAND ${CMAKE_COMMAND} -DBASE=${base} -DFRAGMENT=${dir}/data.xml -DOUT=${dir}/${ARG_NAME}.xml
            -P ${TAMRO_QUANTITY_MERGE_SCRIPT}
    DEPENDS ${base} ${dir}/data.xml ${TAMRO_QUANTITY_MERGE_SCRIPT})
  set(${xml_var} ${dir}/${ARG_NAME}.xml PARENT_SCOPE)
  set(${files_var} ${files} PARENT_SCOPE)
endfunction()

# The compiler of the tables, a program of the build.
if(NOT TARGET MakeQuantityResources)
  add_executable(MakeQuantityResources ${CMAKE_CURRENT_LIST_DIR}/MakeQuantityResources.cpp)
  target_link_libraries(MakeQuantityResources PRIVATE PlatformSys)
endif()
