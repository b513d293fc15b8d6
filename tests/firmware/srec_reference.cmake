# Writes what srec_cat reads from INPUT under the HEX reader's rules, as
# OUTPUT_DIR/NAME.<upper>.bin for the upper addresses 0 to 3: the bytes from
# chunk offset 0 up to the highest one written, holes 0xFF; empty when none.
# Records before the first type 04 record are cut off first, as the reader
# drops them; upper addresses above 3 fall outside the cropped ranges.

# CMake would turn a HEX file into its binary contents without NO_HEX_CONVERSION.
file(STRINGS ${INPUT} records NO_HEX_CONVERSION)
set(kept)
set(selected FALSE)
foreach(record IN LISTS records)
  if(record MATCHES "^.......04")
    set(selected TRUE)
  endif()
  if(selected)
    string(APPEND kept "${record}\n")
  endif()
endforeach()
file(MAKE_DIRECTORY ${OUTPUT_DIR})
set(trimmed ${OUTPUT_DIR}/${NAME}.trimmed.hex)
file(WRITE ${trimmed} "${kept}")

function(run_srec_cat)
  execute_process(COMMAND ${SREC_CAT} ${ARGN} TIMEOUT 60 RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "srec_cat ${ARGN}: ${status} ${errors}")
  endif()
endfunction()

foreach(upper RANGE 3)
  math(EXPR low "${upper} * 0x10000" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR high "(${upper} + 1) * 0x10000" OUTPUT_FORMAT HEXADECIMAL)
  set(chunk ${trimmed} -intel -ignore-checksums -crop ${low} ${high} -offset -${low})
  set(output ${OUTPUT_DIR}/${NAME}.${upper}.bin)
  # The binary output starts at offset 0, so its size is the chunk's length.
  run_srec_cat(${chunk} -o ${output} -binary)
  file(SIZE ${output} length)
  if(length GREATER 0)
    run_srec_cat(${chunk} -fill 0xFF 0 ${length} -o ${output} -binary)
  endif()
endforeach()
