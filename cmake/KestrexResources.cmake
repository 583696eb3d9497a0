# kestrex_embed_resources(OUTVAR DIR FUNCTION [EXPORT]): a generated source holding the resource
# files of DIR (see EmbedResources.cmake), made again whenever one of them changes.
function(kestrex_embed_resources outvar dir function)
  set(export OFF)
  if(ARGN STREQUAL "EXPORT")
    set(export ON)
  endif()
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${dir}/strings.txt" "${dir}/*.menu" "${dir}/*.acc" "${dir}/*.ui" "${dir}/*.svg")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${function}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUT=${out} -DFUNCTION=${function} -DEXPORT=${export}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake
    COMMENT "Embedding the resources of ${dir}"
    VERBATIM)
  set(${outvar} "${out}" PARENT_SCOPE)
endfunction()
