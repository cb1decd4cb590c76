# Installation to the file-system hierarchy:
#   bin/KorQPar                      a link to the program
#   <libdir>/korvalq/                the program, its libraries and language
#                                    libraries, side by side as in the build
#   share/korvalq/Errcodes/          the error-text files
#   share/korvalq/help/              the help pages (when the source has them)
#   share/applications, share/mime/packages, share/icons/hicolor
#                                    the desktop file, MIME package and icon
#   etc/xdg/Valdrin/KorvalQPar.ini   the machine's settings: the languages
#                                    installed ("/etc/xdg" for the prefix /usr);
#                                    the program looks there before /etc/xdg
include(GNUInstallDirs)
set(ZEL_INSTALL_PKGLIBDIR ${CMAKE_INSTALL_LIBDIR}/korvalq)
set(ZEL_INSTALL_PKGDATADIR ${CMAKE_INSTALL_DATADIR}/korvalq)
set(CMAKE_INSTALL_RPATH "$ORIGIN")
# The error texts seen from the installed libraries' directory.
file(RELATIVE_PATH ZEL_INSTALL_ERRCODES_FROM_LIBS /${ZEL_INSTALL_PKGLIBDIR} /${ZEL_INSTALL_PKGDATADIR}/Errcodes)

# The shared libraries of this project that `target` needs, directly or not.
function(zel_collect_shared_libraries target out)
  set(found ${${out}})
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    return()
  endif()
  foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(deps ${target} ${prop})
    if(NOT deps)
      continue()
    endif()
    foreach(dep ${deps})
      if(NOT TARGET ${dep} OR dep IN_LIST found)
        continue()
      endif()
      get_target_property(dep_imported ${dep} IMPORTED)
      get_target_property(dep_type ${dep} TYPE)
      if(dep_imported OR NOT dep_type STREQUAL "SHARED_LIBRARY")
        continue()
      endif()
      list(APPEND found ${dep})
      zel_collect_shared_libraries(${dep} found)
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The install rules of the program KorQPar; `machine_defaults` is the build
# tree's program that writes the machine's settings.
function(zel_install_korqpar program machine_defaults)
  set(libs)
  zel_collect_shared_libraries(${program} libs)
  # Language libraries are loaded by name, not linked.
  foreach(lang Varnis_en)
    if(TARGET ${lang})
      list(APPEND libs ${lang})
    endif()
  endforeach()
  install(TARGETS ${program} ${libs}
          RUNTIME DESTINATION ${ZEL_INSTALL_PKGLIBDIR}
          LIBRARY DESTINATION ${ZEL_INSTALL_PKGLIBDIR})
  file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR} /${ZEL_INSTALL_PKGLIBDIR}/${program})
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    message(STATUS \"Installing: \${bin}/${program} -> ${link_target}\")
    file(CREATE_LINK \"${link_target}\" \"\${bin}/${program}\" SYMBOLIC)")

  install(DIRECTORY ${CMAKE_SOURCE_DIR}/Glob/Errcodes/ DESTINATION ${ZEL_INSTALL_PKGDATADIR}/Errcodes
          FILES_MATCHING PATTERN "*.Txt")
  get_target_property(src ${program} SOURCE_DIR)
  if(IS_DIRECTORY ${src}/help)
    install(DIRECTORY ${src}/help/ DESTINATION ${ZEL_INSTALL_PKGDATADIR}/help)
  endif()
  install(FILES ${src}/res/KorQPar.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${src}/res/korvalq-device.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
  install(FILES ${src}/res/korqpar.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)

  # The machine's settings, where the installed program looks for them
  # (korqpar::InstalledMachineSettingsDir): the FHS puts the prefix /usr's
  # into /etc. Written into a fresh directory first, so that only the file
  # itself is installed (and listed in the manifest).
  install(CODE "
    if(IS_ABSOLUTE \"${CMAKE_INSTALL_SYSCONFDIR}\")
      set(etc \"${CMAKE_INSTALL_SYSCONFDIR}\")
    elseif(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")
      set(etc /etc)
    else()
      set(etc \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}\")
    endif()
    set(prog \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZEL_INSTALL_PKGLIBDIR}/${program}\")
    string(RANDOM LENGTH 8 tag)
    set(staging \"${CMAKE_BINARY_DIR}/machine-settings-\${tag}\")
    file(REMOVE_RECURSE \"\${staging}\")
    execute_process(COMMAND \"$<TARGET_FILE:${machine_defaults}>\" \"\${prog}\" \"\${staging}\"
                    RESULT_VARIABLE rc)
    if(rc EQUAL 0)
      file(INSTALL DESTINATION \"\${etc}/xdg/Valdrin\" TYPE FILE FILES \"\${staging}/Valdrin/KorvalQPar.ini\")
    endif()
    file(REMOVE_RECURSE \"\${staging}\")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"The machine's settings could not be written (\${rc})\")
    endif()")
endfunction()
