# The system libraries that Windows does not protect (no "known DLL"), which
# Windows would look for in the program's own folder first: the programs
# import none of them at their start. Each is delay-loaded instead, from the
# system folder only (toolkit/system_library.cpp), on first use. shell32 and
# shlwapi, known DLLs, are delay-loaded too: they serve only the tray icon and
# links, which come after the main window shows, and loading them costs the
# start a few milliseconds under Wine. oleaut32, a known DLL, and oleacc,
# which is not, serve only a screen reader's questions.
#
# corvalen_delayed_library(NAME) makes the target corvalen_delayed_NAME that
# a folder links in place of the system library NAME (corvalen_folder's
# DELAYED). mingw-w64: a delay-import library that dlltool makes from
# cmake/delay_load/NAME.def, the names the program takes from NAME.dll (a name
# missing there fails the link); the CRT's __delayLoadHelper2 resolves them.
# MSVC: the system import library, /DELAYLOAD and delayimp.lib.
set(CORVALEN_DELAY_LOAD_DIR ${CMAKE_CURRENT_LIST_DIR}/delay_load)
# Those of them that are known DLLs, which Windows never looks for beside the
# program: delay-loaded for the start's sake alone.
set(CORVALEN_DELAYED_KNOWN_DLLS shell32 shlwapi oleaut32)

function(corvalen_delayed_library name)
  set(target corvalen_delayed_${name})
  if(TARGET ${target})
    return()
  endif()
  add_library(${target} INTERFACE)
  if(MSVC)
    target_link_libraries(${target} INTERFACE ${name} delayimp)
    target_link_options(${target} INTERFACE /DELAYLOAD:${name}.dll)
    return()
  endif()
  set(dlltool ${CMAKE_DLLTOOL})
  if(NOT dlltool)
    find_program(CORVALEN_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool)
    set(dlltool ${CORVALEN_DLLTOOL})
  endif()
  if(NOT dlltool)
    message(FATAL_ERROR "No dlltool to make the delay-import library of ${name}.dll")
  endif()
  set(def ${CORVALEN_DELAY_LOAD_DIR}/${name}.def)
  set(lib ${CMAKE_BINARY_DIR}/delay_load/lib${name}_delayed.a)
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delay_load
    COMMAND ${dlltool} --input-def ${def} --dllname ${name}.dll --output-delaylib ${lib}
    DEPENDS ${def}
    COMMENT "Making the delay-import library of ${name}.dll"
    VERBATIM)
  add_custom_target(${target}_import DEPENDS ${lib})
  target_link_libraries(${target} INTERFACE ${lib})
  add_dependencies(${target} ${target}_import)
endfunction()

# The names listed under EXPORTS in a .def file, into OUT.
function(corvalen_def_exports def out)
  file(STRINGS ${def} entries)
  set(names "")
  set(listing FALSE)
  foreach(entry ${entries})
    string(STRIP "${entry}" entry)
    if(entry STREQUAL "EXPORTS")
      set(listing TRUE)
    elseif(listing AND entry MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      list(APPEND names ${entry})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The same names for the program itself (toolkit/system_library.cpp checks
# that a library has them all before a feature uses it): delayed_names.inc,
# one {"library.dll", "Name"} line per import, made from the .def files.
function(corvalen_delayed_names)
  file(GLOB defs CONFIGURE_DEPENDS ${CORVALEN_DELAY_LOAD_DIR}/*.def)
  set(lines "// Made by cmake/DelayLoad.cmake from cmake/delay_load/*.def.\n")
  foreach(def ${defs})
    get_filename_component(dll ${def} NAME_WE)
    corvalen_def_exports(${def} names)
    foreach(name ${names})
      string(APPEND lines "{\"${dll}.dll\", \"${name}\"},\n")
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/delay_load/delayed_names.inc CONTENT "${lines}")
endfunction()
corvalen_delayed_names()
