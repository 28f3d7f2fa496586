# Writes the material that help2man adds to zorvek-cli's manual page: the
# examples kept line for line, the notes after them as paragraphs, and a
# COMMANDS section with the options of each command, all from --help.
# Run as: cmake -DPROGRAM=... -DOUTPUT=... -P manual_include.cmake

# Text as roff shows it: backslashes kept, no line taken for a request (or,
# by help2man, for the start of a section).
function(as_roff text result)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'[])" "\\1\\\\&\\2" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

function(help_of command result)
  execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${command} --help failed")
  endif()
  string(STRIP "${text}" text)
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

help_of("" top)
string(FIND "${top}" "Examples:\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "no examples in ${PROGRAM} --help")
endif()
math(EXPR start "${start} + 10")
string(SUBSTRING "${top}" ${start} -1 footer)
string(FIND "${footer}" "\n\n" end)
string(SUBSTRING "${footer}" 0 ${end} examples)
math(EXPR end "${end} + 2")
string(SUBSTRING "${footer}" ${end} -1 notes)

as_roff("${examples}" examples)
as_roff("${notes}" notes)
string(REPLACE "\n\n" "\n.PP\n" notes "${notes}")
set(include "[=EXAMPLES]\n.nf\n${examples}\n.fi\n.PP\n${notes}\n\n[COMMANDS]\n")
foreach(command keywords navigate join stop failed sessions restore)
  help_of(${command} text)
  # Every command's help ends with the same examples and notes, given once above.
  string(FIND "${text}" "\n\nExamples:\n" end)
  string(SUBSTRING "${text}" 0 ${end} text)
  as_roff("${text}" text)
  string(APPEND include ".SS ${command}\n.nf\n${text}\n.fi\n")
endforeach()
file(WRITE "${OUTPUT}" "${include}")
