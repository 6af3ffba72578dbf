# quorvel_toolkit_free(TARGET): the target must never link the toolkit, not even through a
# library it links. The check runs once the whole project is configured, so that links added
# later count too; a violation stops the configuration and names the chain that brings FLTK in.
function(quorvel_toolkit_free target)
  # A deferred call reads its arguments when it runs, so the value is written into it now.
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\"
      CALL _quorvel_check_toolkit_free ${target} ${target})")
endfunction()

# Walks the direct and interface links of `target`; `chain` is the path from the checked target.
function(_quorvel_check_toolkit_free target chain)
  set(links "")
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(values ${target} ${property})
    if(values)
      list(APPEND links ${values})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES links)
  foreach(link ${links})
    # A static library's private links reach its users as $<LINK_ONLY:name>.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    set(next "${chain} -> ${link}")
    if(link STREQUAL "quorvel_fltk" OR link MATCHES "fltk")
      message(FATAL_ERROR "must link without the toolkit: ${next}")
    endif()
    if(TARGET ${link})
      _quorvel_check_toolkit_free(${link} "${next}")
    endif()
  endforeach()
endfunction()
