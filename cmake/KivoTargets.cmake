# kivo_subsystem_library(NAME FOLDER DEPS...)
# A static library of every .cpp in FOLDER (sub-folders too; main.cpp excluded).
# A folder without sources yet becomes an interface library, so the graph of
# dependencies stays the same as the folders fill up. Every folder that holds
# headers is on the include path, so headers are named without their folder.
function(kivo_subsystem_library name folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  kivo_header_dirs(dirs ${folder})
  if(cpps)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${dirs})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dirs})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# kivo_header_dirs(VAR FOLDER): FOLDER and each of its sub-folders that holds headers.
function(kivo_header_dirs var folder)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  set(dirs ${CMAKE_SOURCE_DIR}/${folder})
  foreach(header ${headers})
    get_filename_component(dir ${header} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${var} ${dirs} PARENT_SCOPE)
endfunction()

# kivo_tool(NAME SOURCES...): a program under tools/ linked to every library.
function(kivo_tool name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE kivo_all)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
