# Fails when a source file includes a header of a folder above its own layer,
# or when a folder below the GUI folders includes the form library (platform/clx).
# Run as: cmake -DSOURCE_DIR=<tree> -P check_layers.cmake
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

function(layer_of path out)
  string(REGEX MATCH "^/([^/]+)/" folder "${path}")
  list(FIND VREL_LAYERS "${CMAKE_MATCH_1}" result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

set(faults "")
foreach(layer IN LISTS VREL_LAYERS)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(file IN LISTS files)
    layer_of("/${file}" own)
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
      if(NOT header MATCHES "/")
        continue()  # a header beside the file
      endif()
      layer_of("/${header}" target)
      if(header MATCHES "^platform/clx/" AND NOT file MATCHES "^(displays|screens|app|platform/clx)/")
        string(APPEND faults "  ${file}: includes ${header}; only the GUI folders use the form library\n")
      elseif(target EQUAL -1)
        string(APPEND faults "  ${file}: includes ${header}, which is in no source folder\n")
      elseif(target GREATER own)
        string(APPEND faults "  ${file}: includes ${header} from a layer above its own\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes that climb the layers (${VREL_LAYERS}):\n${faults}")
endif()
message(STATUS "layers: no include climbs")
