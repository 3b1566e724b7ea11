# The Debian package: what it installs beside the programs (the stand-in, icons in the usual
# sizes, the AppStream metainfo, man pages, the copyright and changelog) and the CPack settings.
# scripts/package builds it with `cpack -G DEB`.
include(GNUInstallDirs)

set(CHENGYI_APPSTREAM_ID "cn.chengyi.Generator" CACHE STRING "AppStream id of the window")
set(CHENGYI_WEBSITE "http://${PRODUCT_HOST}" CACHE STRING
    "The product's web site: the metainfo's home page and where its screenshots are published")
set(CHENGYI_MAINTAINER "Chengyi <support@chengyi.example>" CACHE STRING
    "The package's maintainer, as 'Name <address>'")

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/chengyi)

# A build for a server on this machine (the default) installs the stand-in, which its programs
# start there when nothing answers; a build for a real server leaves it out.
if(PRODUCT_HOST MATCHES "^([Ll][Oo][Cc][Aa][Ll][Hh][Oo][Ss][Tt]|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])(:[0-9]+)?$")
  set(standin_default ON)
else()
  set(standin_default OFF)
endif()
option(CHENGYI_INSTALL_STANDIN
       "Install the stand-in (chengyi-standin) beside the programs; on for a loopback PRODUCT_HOST"
       ${standin_default})

# The stand-in, under a name that says what it is.
if(TARGET chengyi_standin AND CHENGYI_INSTALL_STANDIN)
  install(PROGRAMS $<TARGET_FILE:chengyi_standin> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME chengyi-standin)
  # A renamed program is installed as a plain file, which a stripping install (CPack's
  # included) leaves as it is: strip it here.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/chengyi-standin\")
    endif()")
endif()

# The window's icon in the usual hicolor sizes; the window installs the 256-pixel one itself.
if(TARGET chengyi)
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  add_executable(chengyi_icon_sizes ${packaging_dir}/icon_sizes.cpp)
  target_link_libraries(chengyi_icon_sizes PRIVATE Qt6::Gui chengyi_warnings)
  set(icon_sizes 16 22 24 32 48 64 128)
  set(icon_files "")
  foreach(size ${icon_sizes})
    list(APPEND icon_files ${packaging_out}/icons/${size}x${size}/apps/chengyi.png)
  endforeach()
  add_custom_command(
    OUTPUT ${icon_files}
    COMMAND chengyi_icon_sizes ${PROJECT_SOURCE_DIR}/tools/assets/chengyi.png
            ${packaging_out}/icons ${icon_sizes}
    DEPENDS chengyi_icon_sizes ${PROJECT_SOURCE_DIR}/tools/assets/chengyi.png
    COMMENT "Scaling the icon to the hicolor sizes"
    VERBATIM)
  add_custom_target(chengyi_icons ALL DEPENDS ${icon_files})
  install(DIRECTORY ${packaging_out}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

  configure_file(${packaging_dir}/chengyi.metainfo.xml.in
                 ${packaging_out}/${CHENGYI_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${packaging_out}/${CHENGYI_APPSTREAM_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # Screenshots of the four pages, when scripts/package has taken them, for the vendor to
  # publish where the metainfo says. Listed when installing, as they are taken after
  # configuring; the folders of files that the screenshots' batch used stay behind.
  install(CODE "
    file(GLOB shots \"${PROJECT_BINARY_DIR}/screenshots/page-*.png\")
    if(shots)
      file(INSTALL \${shots}
           DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/chengyi/screenshots\")
    endif()")
endif()

# Man pages made from the programs' own --help and --version.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(HELP2MAN AND GZIP)
  set(man_pages "")
  foreach(entry "chengyi-cli:rewrite articles and batches of files through the Chengyi service"
                "chengyi:the Chengyi article generator's window"
                "chengyi_standin:a local stand-in for the Chengyi service, for trying the programs")
    string(FIND "${entry}" ":" colon)
    string(SUBSTRING "${entry}" 0 ${colon} program)
    math(EXPR colon "${colon} + 1")
    string(SUBSTRING "${entry}" ${colon} -1 summary)
    if(NOT TARGET ${program} OR (program STREQUAL "chengyi_standin" AND NOT CHENGYI_INSTALL_STANDIN))
      continue()
    endif()
    # The stand-in is installed as chengyi-standin and has no --version of its own.
    string(REPLACE "_" "-" installed ${program})
    set(page ${packaging_out}/man/${installed}.1)
    set(version_option "")
    if(program STREQUAL "chengyi_standin")
      set(version_option "--version-string=${PROJECT_VERSION}")
    endif()
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/man
      # No display is needed: the window answers --help and --version before it opens.
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
              ${HELP2MAN} --no-info --no-discard-stderr --locale=C.UTF-8 --section=1 --name=${summary} ${version_option}
              --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${GZIP} -9nf ${page}
      DEPENDS ${program}
      COMMENT "Writing the man page of ${program}"
      VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(chengyi_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man or gzip not found: no man pages (bash scripts/setup installs them)")
endif()

# Copyright and changelog, where Debian keeps them.
install(FILES ${packaging_dir}/copyright DESTINATION ${doc_dir})
configure_file(${packaging_dir}/changelog ${packaging_out}/changelog @ONLY)
if(GZIP)
  add_custom_command(
    OUTPUT ${packaging_out}/changelog.gz
    COMMAND ${GZIP} -9nc ${packaging_out}/changelog > ${packaging_out}/changelog.gz
    DEPENDS ${packaging_out}/changelog
    VERBATIM)
  add_custom_target(chengyi_changelog ALL DEPENDS ${packaging_out}/changelog.gz)
  install(FILES ${packaging_out}/changelog.gz DESTINATION ${doc_dir})
endif()

# CPack: one .deb with every program; its dependencies come from the binaries (dpkg-shlibdeps).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "chengyi")
set(CPACK_PACKAGE_VENDOR "Chengyi")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${CHENGYI_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "article rewriting client: window and command-line tool")
# The long description; CPack puts the summary above it and indents it as Debian wants.
if(CHENGYI_INSTALL_STANDIN)
  set(package_contents "The package holds the window (chengyi), the command-line tool for scripts
(chengyi-cli) and a local stand-in for the service (chengyi-standin), which
both start when nothing else answers on this machine.")
else()
  set(package_contents "The package holds the window (chengyi) and the command-line tool for
scripts (chengyi-cli).")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Prepares articles for a remote rewriting service, sends them, and shows or
stores what comes back: one article pass after pass, or a batch of text
files whose rewrites are saved under their own names.

${package_contents}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "text")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
# The window draws Chinese text, and Qt's own dialogs, buttons and menus speak Chinese under a
# Chinese locale: a CJK font and Qt's translations are needed, which no library brings.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CHENGYI_WEBSITE}/")
include(CPack)
