# Runs the firmware image check on made-up images: one that a build takes and
# the ones it must refuse with a clear message.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(expect name args result pattern)
  set(image "${WORK}/${name}.bin")
  if(NOT name STREQUAL "missing")
    execute_process(COMMAND "${MAKEFIRMWARE}" "${image}" ${args} RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "${name}: could not make the image")
    endif()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DZORVIK_FIRMWARE_IMAGE=${image}" -P "${CHECK}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result STREQUAL "pass" AND NOT code EQUAL 0)
    message(FATAL_ERROR "${name}: refused: ${err}")
  elseif(result STREQUAL "fail" AND code EQUAL 0)
    message(FATAL_ERROR "${name}: accepted")
  endif()
  # CMake wraps its messages; compare them as one line.
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")
  if(NOT said MATCHES "${pattern}")
    message(FATAL_ERROR "${name}: message does not match '${pattern}': ${said}")
  endif()
  message(STATUS "${name}: ok")
endfunction()

expect(good "57344;9;2;7" pass "version 2\\.7")
expect(missing "" fail "no such file")
expect(short "57343" fail "57343 bytes; a ZORVIK firmware image is exactly 57344 bytes")
expect(long "57345" fail "57345 bytes")
expect(empty "0" fail "0 bytes")
expect(type8 "57344;8;2;7" fail "device type 0x08")
