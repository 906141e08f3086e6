# The firmware image a build embeds must be one image for this panel:
# exactly 57,344 bytes with device type 9 in its third-last byte. Included by
# resources/CMakeLists.txt; also runs alone:
#   cmake -DZORVIK_FIRMWARE_IMAGE=FILE -P resources/checkfirmware.cmake
function(zorvik_check_firmware_image image)
  if(NOT EXISTS "${image}" OR IS_DIRECTORY "${image}")
    message(FATAL_ERROR "ZORVIK_FIRMWARE_IMAGE: no such file: ${image}")
  endif()
  file(SIZE "${image}" size)
  if(NOT size EQUAL 57344)
    message(FATAL_ERROR "ZORVIK_FIRMWARE_IMAGE: ${image} is ${size} bytes; "
                        "a ZORVIK firmware image is exactly 57344 bytes.")
  endif()
  file(READ "${image}" tail OFFSET 57341 LIMIT 3 HEX)
  string(SUBSTRING "${tail}" 0 2 type)
  if(NOT type STREQUAL "09")
    message(FATAL_ERROR "ZORVIK_FIRMWARE_IMAGE: ${image} is for device type 0x${type}; "
                        "a ZORVIK panel firmware has device type 0x09 in byte 57341.")
  endif()
  string(SUBSTRING "${tail}" 2 2 major)
  string(SUBSTRING "${tail}" 4 2 minor)
  math(EXPR major "0x${major}")
  math(EXPR minor "0x${minor}")
  message(STATUS "Built-in firmware: ${image}, version ${major}.${minor}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  zorvik_check_firmware_image("${ZORVIK_FIRMWARE_IMAGE}")
endif()
