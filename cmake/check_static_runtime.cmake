# cmake -DPROGRAM=<file> -P check_static_runtime.cmake
# Fails when the program still needs the shared C++ runtime: with the runtime
# linked in (CORVANE_STATIC_RUNTIME), a C++ shared library added to the link
# would load a second copy beside it.
execute_process(COMMAND readelf -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "Shared library: \\[(libstdc\\+\\+|libgcc_s)[^]]*\\]" found "${dynamic}")
if(found)
  message(FATAL_ERROR "${PROGRAM} needs the shared C++ runtime (${found}): link the library that brings it in "
                      "from its archive (src/CMakeLists.txt) or open it at first use")
endif()
