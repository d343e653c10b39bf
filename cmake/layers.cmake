# The folders of src/ are layers, each a library of its own: platform and common at the bottom,
# archive, http and windowshell above them, and the launcher's own files, which are not checked,
# at the top. A file may include only headers of its own folder and of the folders it is given as
# below it. The check runs when the build is configured, and the build configures again whenever
# one of these files changes, so an include that runs up the layers stops the build.
function(velmora_layer folder)
  set(allowed ${folder} ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp"
       "${PROJECT_SOURCE_DIR}/src/${folder}/*.hpp")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "^#include \"([^/\"]+)/" OR NOT CMAKE_MATCH_1 IN_LIST allowed)
        message(FATAL_ERROR "${file}: '${line}' reaches above the ${folder} layer")
      endif()
    endforeach()
  endforeach()
endfunction()
