# Runs config_probe --load on one fixture folder: <case>/config is the
# configuration folder, <case>/work the working directory, <case>/args.txt
# (optional) further arguments. The output, with the folder's path written
# as <case> and "exit {status}" appended, must equal expected.txt.
# Called as: cmake -DPROBE=<exe> -DCASE=<folder> -P run_load_probe.cmake
set(args --load ${CASE}/config ${CASE}/work)
if(EXISTS ${CASE}/args.txt)
  file(READ ${CASE}/args.txt extra)
  string(STRIP "${extra}" extra)
  separate_arguments(extra UNIX_COMMAND "${extra}")
  list(APPEND args ${extra})
endif()
execute_process(COMMAND ${PROBE} ${args} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(REPLACE "${CASE}" "<case>" out "${out}")
string(APPEND out "exit ${status}\n")
file(READ ${CASE}/expected.txt want)
if(NOT out STREQUAL want)
  message(FATAL_ERROR "config_probe ${args}\ngot:\n${out}want:\n${want}${err}")
endif()
