# kivo_subsystem_library(NAME FOLDER DEPS...)
# A static library of every .cpp in FOLDER (sub-folders too; main.cpp excluded).
# A folder without sources yet becomes an interface library, so the graph of
# dependencies stays the same as the folders fill up.
function(kivo_subsystem_library name folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  if(cpps)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/${folder})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/${folder})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# kivo_tool(NAME SOURCES...): a program under tools/ linked to every library.
function(kivo_tool name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE kivo_all)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
