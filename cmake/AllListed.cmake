# Every source, test script and module directory is named in a list; nothing is picked up or
# left out by a pattern. These checks only look for files that no list names, so that a file
# added without its line stops the configuration instead of being ignored.

# quorvel_require_listed(WHERE text FOUND pattern... LISTED path...): every file matching one of
# the FOUND patterns must be one of the LISTED absolute paths.
function(quorvel_require_listed)
  cmake_parse_arguments(L "" "WHERE" "FOUND;LISTED" ${ARGN})
  file(GLOB found CONFIGURE_DEPENDS ${L_FOUND})
  foreach(file ${found})
    if(NOT file IN_LIST L_LISTED)
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
      message(FATAL_ERROR "${shown} is not listed; name it in ${L_WHERE}")
    endif()
  endforeach()
endfunction()

# quorvel_require_built(DIRECTORY dir [PATTERNS *.cpp ...] TARGETS target...): every source
# file of the directory is a source of one of the targets.
function(quorvel_require_built)
  cmake_parse_arguments(B "" "DIRECTORY" "PATTERNS;TARGETS" ${ARGN})
  if(NOT B_PATTERNS)
    set(B_PATTERNS *.cpp *.c)
  endif()
  set(listed "")
  foreach(target ${B_TARGETS})
    get_target_property(sources ${target} SOURCES)
    get_target_property(base ${target} SOURCE_DIR)
    foreach(source ${sources})
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${base})
      list(APPEND listed ${source})
    endforeach()
  endforeach()
  set(patterns "")
  foreach(pattern ${B_PATTERNS})
    list(APPEND patterns ${B_DIRECTORY}/${pattern})
  endforeach()
  file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${B_DIRECTORY}/CMakeLists.txt)
  quorvel_require_listed(WHERE ${where} FOUND ${patterns} LISTED ${listed})
endfunction()
