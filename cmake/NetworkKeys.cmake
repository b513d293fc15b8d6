# The two 8-byte ANT network keys are settings of the build.
set(RINGLINK_USER_NETWORK_KEY "0000000000000000" CACHE STRING
    "Network key of the ring's transfer network (mode 1), 16 hexadecimal digits")
set(RINGLINK_ANT_NETWORK_KEY "0000000000000000" CACHE STRING
    "Network key of the ring's wake-up network (mode 2), 16 hexadecimal digits")

# Turns a 16-digit key into a C initialiser list "0x12, 0x34, ..." in OUT.
function(ringlink_key_bytes name out)
  set(value "${${name}}")
  if(NOT value MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${name} must be 16 hexadecimal digits, got \"${value}\"")
  endif()
  string(LENGTH "${value}" length)
  if(NOT length EQUAL 16)
    message(FATAL_ERROR "${name} must be 16 hexadecimal digits, got ${length} in \"${value}\"")
  endif()
  set(bytes "")
  foreach(i RANGE 0 14 2)
    string(SUBSTRING "${value}" ${i} 2 byte)
    list(APPEND bytes "0x${byte}")
  endforeach()
  string(REPLACE ";" ", " bytes "${bytes}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

ringlink_key_bytes(RINGLINK_USER_NETWORK_KEY RINGLINK_USER_NETWORK_KEY_BYTES)
ringlink_key_bytes(RINGLINK_ANT_NETWORK_KEY RINGLINK_ANT_NETWORK_KEY_BYTES)
configure_file(${CMAKE_CURRENT_LIST_DIR}/networkkeys.h.in ${CMAKE_BINARY_DIR}/generated/networkkeys.h @ONLY)
