# cmake --install: the libraries, rasconv, the headers for host developers and
# their pkg-config files, relocatable: every binary finds the others relative
# to itself, and the .pc files find the prefix relative to themselves, so an
# installed tree may be moved or copied anywhere.
#
# Front ends with folders of their own (gdkpixbuf/, python/) install their own
# pieces; the man page and completion come with rasconv.
if(NOT WIN32)
  set_target_properties(rasconv PROPERTIES INSTALL_RPATH "${ras_program_rpath}")
  # The filter imports the core library, and the C API library needs it: both
  # find it beside themselves.
  set_target_properties(rasfilter rashost PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

# The filter and the core library are loaded by these names (the filter names
# liborlancore.so, hosts open librasfilter.so): no soname versions for them.
# Windows: DLLs beside the programs in BINDIR, import libraries in LIBDIR.
install(TARGETS orlancore rasfilter rashost
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS rasconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# rasconv's PNG, JPEG and TIFF module, found where the filter is.
if(TARGET rasconv_formats)
  install(TARGETS rasconv_formats LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# For host developers: the contract and the C API, in a folder of their own.
set(ras_include_subdir rasfilter)
install(FILES ${PROJECT_SOURCE_DIR}/host/ras_contract.h ${PROJECT_SOURCE_DIR}/host/ras_results.h
              ${PROJECT_SOURCE_DIR}/host/orlancore.h ${PROJECT_SOURCE_DIR}/hostlib/rashost.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${ras_include_subdir})

# pkg-config files: prefix found from the file's own folder; a LIBDIR or
# INCLUDEDIR given as an absolute path is used as it is.
set(ras_pkgconfig_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${ras_pkgconfig_dir}")
  set(ras_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ras_prefix_from_pcdir "/prefix/${ras_pkgconfig_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" ras_prefix_from_pcdir "${ras_prefix_from_pcdir}")
  set(ras_pc_prefix "\${pcfiledir}/${ras_prefix_from_pcdir}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(ras_pc_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(ras_pc_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
if(WIN32)
  set(ras_pc_filter "\${prefix}/${CMAKE_INSTALL_BINDIR}/rasfilter.dll")
else()
  set(ras_pc_filter "\${libdir}/librasfilter.so")
endif()
foreach(pc rashost rasfilter)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${ras_pkgconfig_dir})
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The guides README.md links to, with the pictures they show, at the same
# relative paths so the links work from the installed copy.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})
