# Building blocks of the tree. Every folder of a library holds its own CMakeLists.txt
# with one qv_library() call; sources are found by glob, so new files need no build change.
# Folders named "tool" hold separate programs.

function(qv_glob_sources out dir)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER _src EXCLUDE REGEX "/tool/")
  set(${out} ${_src} PARENT_SCOPE)
endfunction()

# qv_library(<name> GROUP <platform|common> [DEPS libs...]): a static library of the
# current folder (without subfolders that have their own CMakeLists.txt), registered in
# the group's umbrella target.
function(qv_library name)
  cmake_parse_arguments(A "" "GROUP" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _src)
    # A library whose sources are still to come.
    set(_src ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_src} "")
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY QV_GROUP_${A_GROUP} ${name})
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(qv_add_subfolders)
  file(GLOB _children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(c ${_children})
    if(IS_DIRECTORY ${c} AND EXISTS ${c}/CMakeLists.txt)
      add_subdirectory(${c})
    endif()
  endforeach()
endfunction()

# The umbrella target of one or more groups: every library of them in one link group, so
# that their mutual references resolve in any order, followed by what they need from
# outside (Qt, OpenSSL, ...). Outside libraries must come after every static library that
# uses them, or the linker drops them as unneeded.
function(qv_group_target name)
  set(_libs "")
  foreach(g ${ARGN})
    get_property(_g GLOBAL PROPERTY QV_GROUP_${g})
    list(APPEND _libs ${_g})
  endforeach()
  set(_outside "")
  foreach(l ${_libs})
    get_target_property(_deps ${l} INTERFACE_LINK_LIBRARIES)
    foreach(d ${_deps})
      if(NOT d IN_LIST _libs AND NOT d STREQUAL "platform" AND NOT d STREQUAL "common")
        list(APPEND _outside ${d})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _outside)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<LINK_GROUP:RESCAN,${_libs}>" ${_outside})
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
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
