# The IPC metadata is flatbuffers: flatc generates its C++ accessors from our schema definitions
# into the build tree before the library compiles.
find_program(TBX_FLATC flatc REQUIRED)
set(tbx_fbs_in ${CMAKE_CURRENT_LIST_DIR}/ipc)
set(tbx_fbs_out ${CMAKE_BINARY_DIR}/generated/columnar/ipc)
set(tbx_fbs_sources)
set(tbx_fbs_headers)
foreach(name Schema Message File)
  list(APPEND tbx_fbs_sources ${tbx_fbs_in}/${name}.fbs)
  list(APPEND tbx_fbs_headers ${tbx_fbs_out}/${name}_generated.h)
endforeach()
add_custom_command(
  OUTPUT ${tbx_fbs_headers}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tbx_fbs_out}
  COMMAND ${TBX_FLATC} --cpp --scoped-enums -o ${tbx_fbs_out} ${tbx_fbs_sources}
  DEPENDS ${tbx_fbs_sources}
  COMMENT "flatc: Arrow IPC metadata"
  VERBATIM)
add_custom_target(tbx_columnar_fbs DEPENDS ${tbx_fbs_headers})
add_dependencies(tbx tbx_columnar_fbs)
target_include_directories(tbx PRIVATE ${CMAKE_BINARY_DIR}/generated)
