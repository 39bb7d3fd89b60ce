# The build-time resource step of the desktop program.
#
# zv_gui_resources(<target> NAME <unique name>
#                  [IMAGES <manifest>]             pictures: "<resource path> <svg> <w> <h>" a line,
#                                                  svg paths relative to the manifest's folder
#                                                  (a path ending in .ico gives an icon file);
#                                                  each PNG also as "<path>@2x.png" at 2w x 2h,
#                                                  except the border images of the style sheets
#                  [FILES <alias>=<path> ...]      files embedded as they are (fonts, style sheets)
#                  [DIRS <prefix>=<folder> ...]    every file of a folder under a prefix (flags)
#                  [TRANSLATIONS <ts> ...])        .ts sources, compiled with lrelease to lang/<base>.qm
#
# Renders the SVGs with QtSvg (tools/render_images), writes a .qrc and compiles it with rcc
# into an object library whose objects every program or test linking <target> gets, so the
# resources register themselves without Q_INIT_RESOURCE. Resource paths are what the code
# opens after ":/", e.g. "Shared/Main16x16.png" -> ":/Shared/Main16x16.png".
include_guard(GLOBAL)

function(zv_gui_resources target)
  cmake_parse_arguments(R "" "NAME;IMAGES" "FILES;DIRS;TRANSLATIONS" ${ARGN})
  if(NOT R_NAME)
    message(FATAL_ERROR "zv_gui_resources: NAME is required")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/zvres_${R_NAME})
  set(qrc ${out}/${R_NAME}.qrc)
  set(args --out ${out} --qrc ${qrc})
  set(deps zv_render_images)
  set(pngs)

  if(R_IMAGES)
    get_filename_component(manifest ${R_IMAGES} ABSOLUTE)
    get_filename_component(svgdir ${manifest} DIRECTORY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
    list(APPEND args --manifest ${manifest} --src ${svgdir})
    list(APPEND deps ${manifest})
    file(STRINGS ${manifest} lines)
    # Pictures a style sheet slices as a border image stay 1x only: Qt 5 takes the slice widths
    # in the @2x picture's own pixels, so its corners would be cut through and tiled.
    file(GLOB sheets ${ZV_GUI_DIR}/resources/styles/*.qss)
    set(sliced)
    foreach(q IN LISTS sheets)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${q})
      file(READ ${q} text)
      string(REGEX MATCHALL "border-image:[ \t]*url\\(:/[^)]+\\)" found "${text}")
      foreach(x IN LISTS found)
        string(REGEX REPLACE ".*url\\(:/([^)]+)\\).*" "\\1" r "${x}")
        list(APPEND sliced ${r})
      endforeach()
    endforeach()
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "#.*" "" line "${line}")
      string(STRIP "${line}" line)
      if(line STREQUAL "")
        continue()
      endif()
      string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
      list(LENGTH fields n)
      if(NOT n EQUAL 4)
        message(FATAL_ERROR "${manifest}: bad line '${line}'")
      endif()
      list(GET fields 0 res)
      list(GET fields 1 svg)
      list(APPEND deps ${svgdir}/${svg})
      list(APPEND pngs ${out}/${res})
      # Every PNG also at twice its size (name@2x.png) for screens at scale 2.
      list(FIND sliced "${res}" at)
      if(res MATCHES "\\.png$" AND at EQUAL -1)
        string(REGEX REPLACE "\\.png$" "@2x.png" res2 "${res}")
        list(APPEND pngs ${out}/${res2})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES deps)
    foreach(r IN LISTS sliced)
      list(APPEND args --one-x ${r})
    endforeach()
  endif()

  foreach(f IN LISTS R_FILES)
    string(FIND "${f}" "=" eq)
    math(EXPR after "${eq} + 1")
    string(SUBSTRING "${f}" ${after} -1 path)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "zv_gui_resources(${R_NAME}): missing ${path} (scripts/deps.sh installs the packages)")
    endif()
    list(APPEND args --file ${f})
    list(APPEND deps ${path})
  endforeach()

  foreach(d IN LISTS R_DIRS)
    string(FIND "${d}" "=" eq)
    math(EXPR after "${eq} + 1")
    string(SUBSTRING "${d}" ${after} -1 dir)
    if(NOT IS_DIRECTORY ${dir})
      message(FATAL_ERROR "zv_gui_resources(${R_NAME}): missing folder ${dir} (scripts/deps.sh installs the packages)")
    endif()
    file(GLOB dfiles ${dir}/*)
    list(APPEND args --dir ${d})
    list(APPEND deps ${dfiles})
  endforeach()

  set(qms)
  foreach(ts IN LISTS R_TRANSLATIONS)
    get_filename_component(ts ${ts} ABSOLUTE)
    get_filename_component(base ${ts} NAME_WE)
    set(qm ${out}/lang/${base}.qm)
    add_custom_command(OUTPUT ${qm}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/lang
      COMMAND Qt5::lrelease -silent ${ts} -qm ${qm}
      DEPENDS ${ts} VERBATIM)
    list(APPEND qms ${qm})
    list(APPEND args --file lang/${base}.qm=${qm})
  endforeach()

  add_custom_command(OUTPUT ${qrc} ${pngs}
    # A sanitized build's tool would fail on the leaks of fontconfig it cannot mend.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:zv_render_images> ${args}
    DEPENDS ${deps} ${qms}
    COMMENT "Rendering pictures and resource list ${R_NAME}"
    VERBATIM)
  set(cpp ${out}/qrc_${R_NAME}.cpp)
  add_custom_command(OUTPUT ${cpp}
    COMMAND Qt5::rcc --name ${R_NAME} --output ${cpp} ${qrc}
    DEPENDS ${qrc} ${pngs} ${qms} ${deps}
    VERBATIM)

  set(lib zvres_${R_NAME})
  add_library(${lib} OBJECT ${cpp})
  set_source_files_properties(${cpp} PROPERTIES SKIP_AUTOMOC ON SKIP_AUTORCC ON SKIP_AUTOUIC ON)
  target_link_libraries(${lib} PRIVATE Qt5::Core)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${lib}>)
  else()
    target_sources(${target} INTERFACE $<TARGET_OBJECTS:${lib}>)
  endif()
  # The rendered pictures, for tests that look at them.
  set_property(TARGET ${lib} PROPERTY ZV_RESOURCE_DIR ${out})
endfunction()

# lupdate over the program's sources and forms (tests left out) into each .ts (run by hand:
# cmake --build <b> --target <name>); the .ts files are kept in the tree, the build only
# compiles them. The test <name>_check fails while the first .ts lacks a text of the sources.
function(zv_gui_lupdate name)
  cmake_parse_arguments(U "" "" "SOURCES;TS" ${ARGN})
  set(files)
  foreach(dir IN LISTS U_SOURCES)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h ${dir}/*.ui)
    list(APPEND files ${found})
  endforeach()
  list(FILTER files EXCLUDE REGEX "/(tests|testing)/")
  list(SORT files)
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${name}.lst)
  string(REPLACE ";" "\n" lines "${files}")
  file(WRITE ${list} "${lines}\n")
  add_custom_target(${name}
    COMMAND Qt5::lupdate -silent -no-obsolete -locations none @${list} -ts ${U_TS}
    VERBATIM)
  list(GET U_TS 0 first)
  add_test(NAME ${name}_check
    COMMAND bash ${ZV_GUI_DIR}/cmake/check_translations.sh $<TARGET_FILE:Qt5::lupdate> ${list} ${first})
  set_tests_properties(${name}_check PROPERTIES LABELS gui)
endfunction()
