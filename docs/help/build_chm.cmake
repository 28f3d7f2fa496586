# Compiles the help pages into one compiled-help file, run as
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DOUTPUT=... -DCHMCMD=... -DICONV=... -P build_chm.cmake
# The pages are kept in UTF-8; the help viewer reads the table of contents in
# the help file's code page (936 for Chinese), so every source is converted to
# GBK first and its charset declaration changed to match.
foreach(var SOURCE_DIR WORK_DIR OUTPUT CHMCMD ICONV)
  if(NOT ${var})
    message(FATAL_ERROR "build_chm.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(GLOB sources ${SOURCE_DIR}/*.html ${SOURCE_DIR}/*.hhc ${SOURCE_DIR}/*.hhk
     ${SOURCE_DIR}/*.hhp ${SOURCE_DIR}/*.css)
foreach(source ${sources})
  get_filename_component(name ${source} NAME)
  file(READ ${source} text)
  string(REPLACE "charset=utf-8" "charset=gb2312" text "${text}")
  file(WRITE ${WORK_DIR}/${name}.utf8 "${text}")
  execute_process(COMMAND ${ICONV} -f UTF-8 -t GBK ${WORK_DIR}/${name}.utf8
                  OUTPUT_FILE ${WORK_DIR}/${name} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "build_chm.cmake: ${name} could not be converted to GBK")
  endif()
  file(REMOVE ${WORK_DIR}/${name}.utf8)
endforeach()

execute_process(COMMAND ${CHMCMD} zorvek_help.hhp WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0 OR NOT EXISTS ${WORK_DIR}/zorvek_help.chm)
  message(FATAL_ERROR "chmcmd failed (${status}):\n${log}")
endif()
if(log MATCHES "[Ee]rror|not found|Warning")
  message(FATAL_ERROR "chmcmd reported problems:\n${log}")
endif()
file(READ ${WORK_DIR}/zorvek_help.chm magic LIMIT 4 HEX)
if(NOT magic STREQUAL "49545346")  # "ITSF"
  message(FATAL_ERROR "chmcmd wrote no compiled-help file")
endif()
file(COPY_FILE ${WORK_DIR}/zorvek_help.chm ${OUTPUT})
