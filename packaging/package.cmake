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

# Man pages made from the programs' own --help and --version, each run under its installed name
# (through a link) so that the page names the program as it is installed. chengyi-cli speaks
# Chinese under a Chinese locale: its Chinese page is made from that help, with help2man's own
# Chinese headings, under a zh_CN.UTF-8 locale compiled into the build tree (LOCPATH), so that
# the machine need not have it installed.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
find_program(LOCALEDEF localedef)
find_program(PERL perl)
if(HELP2MAN AND GZIP)
  set(man_pages "")
  set(man_entries
      "chengyi-cli:chengyi-cli:rewrite articles and batches of files through the Chengyi service"
      "chengyi:chengyi:the Chengyi article generator's window"
      "chengyi_standin:chengyi-standin:a local stand-in for the Chengyi service, for trying the programs")
  # The pages of the programs that the package installs, and their installed names.
  set(installed_entries "")
  set(man_names "")
  foreach(entry ${man_entries})
    string(REPLACE ":" ";" fields "${entry}")
    list(GET fields 0 program)
    if(TARGET ${program} AND (NOT program STREQUAL "chengyi_standin" OR CHENGYI_INSTALL_STANDIN))
      list(APPEND installed_entries "${entry}")
      list(GET fields 1 installed)
      list(APPEND man_names ${installed})
    endif()
  endforeach()
  set(man_bin ${packaging_out}/man/bin)

  # What each page adds to the help: SEE ALSO, the package's other pages (`heading` is the
  # section's name in the page's language), and the NAME line when it is given.
  function(chengyi_man_include file installed heading name_heading name)
    set(text "")
    if(name)
      string(APPEND text "[${name_heading}]\n${installed} \\- ${name}\n")
    endif()
    set(others "")
    foreach(other ${man_names})
      if(NOT other STREQUAL installed)
        list(APPEND others ".BR ${other} (1)")
      endif()
    endforeach()
    list(JOIN others ",\n" others)
    string(APPEND text "[${heading}]\n${others}\n")
    file(WRITE ${file} "${text}")
  endfunction()

  foreach(entry ${installed_entries})
    string(REPLACE ":" ";" fields "${entry}")
    list(GET fields 0 program)
    list(GET fields 1 installed)
    list(GET fields 2 summary)
    set(page ${packaging_out}/man/${installed}.1)
    set(include ${packaging_out}/man/${installed}.h2m)
    chengyi_man_include(${include} ${installed} "SEE ALSO" "NAME" "")
    # The stand-in has no --version of its own.
    set(version_option "")
    if(program STREQUAL "chengyi_standin")
      set(version_option "--version-string=${PROJECT_VERSION}")
    endif()
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_bin}
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${program}> ${man_bin}/${installed}
      # No display is needed: the window answers --help and --version before it opens.
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
              ${HELP2MAN} --no-info --no-discard-stderr --locale=C.UTF-8 --section=1
              --name=${summary} --include=${include} ${version_option}
              --output=${page} ${man_bin}/${installed}
      COMMAND ${GZIP} -9nf ${page}
      DEPENDS ${program} ${include}
      COMMENT "Writing the man page of ${installed}"
      VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(zh_locale_source /usr/share/i18n/locales/zh_CN)
  if(TARGET chengyi-cli AND LOCALEDEF AND PERL AND EXISTS ${zh_locale_source})
    set(locale_dir ${packaging_out}/locale)
    set(zh_page ${packaging_out}/man/zh_CN/chengyi-cli.1)
    set(zh_include ${packaging_out}/man/zh_CN/chengyi-cli.h2m)
    file(MAKE_DIRECTORY ${packaging_out}/man/zh_CN)
    chengyi_man_include(${zh_include} chengyi-cli "参见" "名称"
                        "通过澄翼生成服务改写文章和成批的文本文件")
    add_custom_command(
      OUTPUT ${locale_dir}/zh_CN.UTF-8/LC_CTYPE
      COMMAND ${LOCALEDEF} -c -i zh_CN -f UTF-8 ${locale_dir}/zh_CN.UTF-8
      COMMENT "Compiling the zh_CN.UTF-8 locale for the Chinese man page"
      VERBATIM)
    add_custom_command(
      OUTPUT ${zh_page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_bin}
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:chengyi-cli> ${man_bin}/chengyi-cli
      COMMAND ${CMAKE_COMMAND} -E env LOCPATH=${locale_dir}
              ${HELP2MAN} --no-info --no-discard-stderr --locale=zh_CN.UTF-8 --section=1
              --include=${zh_include} --output=${zh_page}.help2man ${man_bin}/chengyi-cli
      # Chinese text breaks between characters, not at blanks.
      COMMAND ${PERL} ${packaging_dir}/cjk_man.pl ${zh_page}.help2man ${zh_page}
      COMMAND ${GZIP} -9nf ${zh_page}
      DEPENDS chengyi-cli ${zh_include} ${locale_dir}/zh_CN.UTF-8/LC_CTYPE
              ${packaging_dir}/cjk_man.pl
      COMMENT "Writing the Chinese man page of chengyi-cli"
      VERBATIM)
    list(APPEND man_pages ${zh_page}.gz)
    install(FILES ${zh_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/zh_CN/man1)
  else()
    message(STATUS "localedef, perl or the zh_CN locale source not found: no Chinese man "
                   "page (Debian's locales package has them)")
  endif()
  add_custom_target(chengyi_man_pages ALL DEPENDS ${man_pages})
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
