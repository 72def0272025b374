# Every library and program takes the sources of its folder tree, so that new files
# need no change to the build. Folders named "tool" hold separate programs.
function(qv_glob_sources out dir)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER _src EXCLUDE REGEX "/tool/")
  set(${out} ${_src} PARENT_SCOPE)
endfunction()

# A program: its code (everything but main.cpp) goes into <core> so that tests link the
# same objects; main.cpp becomes the executable <name>.
function(qv_program name core dir)
  qv_glob_sources(_src ${dir})
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  if(_src)
    add_library(${core} STATIC ${_src})
    target_link_libraries(${core} PUBLIC common ${ARGN})
  else()
    add_library(${core} INTERFACE)
    target_link_libraries(${core} INTERFACE common ${ARGN})
  endif()
  add_executable(${name} ${dir}/main.cpp)
  target_link_libraries(${name} PRIVATE ${core})
endfunction()
