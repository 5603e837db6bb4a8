# The open-source notices archive kept inside the program: the Debian copyright files of
# every library the program ships with, packed at build time into one ZIP file.
#
# tir_notices_archive(<out-var>) defines the build steps and sets <out-var> to the path
# of the archive in the build tree.

# entry name in the archive | Debian package whose copyright file it is
set(TIR_NOTICES_COMPONENTS
  "Boost.txt|libboost1.81-dev"
  "OpenSSL.txt|libssl3"
  "libcurl.txt|libcurl4"
  "nlohmann-json.txt|nlohmann-json3-dev"
  "libvpx.txt|libvpx7"
  "libyuv.txt|libyuv0"
  "libX11.txt|libx11-6"
  "libXext.txt|libxext6"
  "libXrandr.txt|libxrandr2"
  "libXtst.txt|libxtst6"
  "libXRes.txt|libxres1"
  "libXau.txt|libxau6"
  "libXfixes.txt|libxfixes3"
  "libxcb.txt|libxcb1"
  "GStreamer.txt|libgstreamer1.0-0"
  "GStreamer-plugins-base.txt|gstreamer1.0-plugins-base"
  "GStreamer-plugins-good.txt|gstreamer1.0-plugins-good"
  "GStreamer-plugins-bad.txt|gstreamer1.0-plugins-bad"
  "libnice.txt|gstreamer1.0-nice"
  "Qt.txt|libqt6widgets6"
  "libsystemd.txt|libsystemd0"
  "ICU.txt|libicu72")

function(tir_notices_archive out_var)
  set(dir ${CMAKE_BINARY_DIR}/notices)
  file(MAKE_DIRECTORY ${dir})
  set(zip ${dir}/Tirnavelo-licenses.zip)

  # An index of the components with the package versions they were taken from.
  set(index "Open-source components of Tirnavelo\n\n")
  set(pairs)
  set(deps)
  find_program(TIR_DPKG_QUERY dpkg-query)
  foreach(item ${TIR_NOTICES_COMPONENTS})
    string(REPLACE "|" ";" parts "${item}")
    list(GET parts 0 entry)
    list(GET parts 1 pkg)
    set(file /usr/share/doc/${pkg}/copyright)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "Notices: ${file} is missing; install the Debian package ${pkg} (scripts/packages.txt)")
    endif()
    set(version "")
    if(TIR_DPKG_QUERY)
      execute_process(COMMAND ${TIR_DPKG_QUERY} -W -f=\${Version} ${pkg}
                      OUTPUT_VARIABLE version ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    string(APPEND index "${entry}\tDebian package ${pkg} ${version}\n")
    list(APPEND pairs "${entry}=${file}")
    list(APPEND deps ${file})
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/README.txt CONTENT "${index}")

  add_executable(tir_make_notices_zip ${CMAKE_SOURCE_DIR}/cmake/notices/make_notices_zip.cpp)
  target_link_libraries(tir_make_notices_zip PRIVATE PkgConfig::LIBZIP)

  add_custom_command(
    OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC $<TARGET_FILE:tir_make_notices_zip> ${zip}
            README.txt=${dir}/README.txt ${pairs}
    DEPENDS tir_make_notices_zip ${dir}/README.txt ${deps}
    COMMENT "Packing the open-source notices archive"
    VERBATIM)
  set(${out_var} ${zip} PARENT_SCOPE)
endfunction()
