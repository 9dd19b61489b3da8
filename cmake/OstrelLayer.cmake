# ostrel_layer(NAME DEP...): the library ostrel_NAME from every .cpp below src/NAME
# (src/app/main.cpp is the program entry and stays out). Headers are included as
# "NAME/file.h". A layer without sources yet is an interface library.
#
# The build holds the layers: each layer's include path is a folder of its own that holds
# only a link to src/NAME, and a target sees the folders of the layers it links (and theirs,
# as their headers include them). So a layer that includes one it may not use does not
# compile, whatever src/ holds beside it.
function(ostrel_layer name)
  set(view ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${view})
  if(NOT EXISTS ${view}/${name})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${view}/${name} SYMBOLIC)
  endif()
  set(deps)
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "::")
      list(APPEND deps ${dep})
    else()
      list(APPEND deps ostrel_${dep})
    endif()
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/src/app/main\\.cpp$")
  if(sources)
    add_library(ostrel_${name} STATIC ${sources})
    target_include_directories(ostrel_${name} PUBLIC ${view})
    target_link_libraries(ostrel_${name} PUBLIC ${deps})
  else()
    add_library(ostrel_${name} INTERFACE)
    target_include_directories(ostrel_${name} INTERFACE ${view})
    target_link_libraries(ostrel_${name} INTERFACE ${deps})
  endif()
endfunction()
