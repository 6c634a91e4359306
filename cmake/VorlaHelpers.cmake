# One library per folder. OBJECT libraries keep every object file (and so every static layer
# registration) in whatever links them.
function(vorla_folder_library name dir)
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
  _vorla_make_library(${name} "${_src}")
endfunction()

# A folder with its sub-folders, optionally leaving some sub-folders out.
function(vorla_tree_library name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
  foreach(_ex IN LISTS ARG_EXCLUDE)
    list(FILTER _src EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${_ex}/")
  endforeach()
  _vorla_make_library(${name} "${_src}")
endfunction()

function(_vorla_make_library name sources)
  if(NOT sources)
    # A folder that has only headers so far still gets a library, so that links stay uniform.
    set(sources "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${sources}" "// no sources yet\n")
  endif()
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# Embeds text files into the binary: vorla::embedded::find("layers/shaders/x.wgsl") answers the
# contents. Keys are paths relative to `base`.
function(vorla_embed_files name base pattern)
  file(GLOB _files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${pattern}")
  vorla_embed_file_list(${name} "${base}" ${_files})
endfunction()

# The same for a list of files given by absolute path (files outside the source tree).
function(vorla_embed_file_list name base)
  set(_files ${ARGN})
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} -DOUT=${_out} -DBASE=${base} "-DFILES=${_files}" -DNAME=${name}
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake"
    DEPENDS ${_files} "${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake"
    VERBATIM)
  add_library(${name} OBJECT "${_out}")
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
