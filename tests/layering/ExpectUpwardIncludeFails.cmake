# Compiles two probes with the include root of one subsystem: one including a
# header of a subsystem below it, which must compile, and one including a
# header of a subsystem above it, which must fail for that header alone.
#   cmake -DCOMPILER=<c++> -DROOT=<build/layers/storage> -DPROBES=<dir> -P ExpectUpwardIncludeFails.cmake
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -I${ROOT} ${PROBES}/DownwardInclude.cpp
                RESULT_VARIABLE downward OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT downward EQUAL 0)
  message(FATAL_ERROR "an allowed include does not compile:\n${out}")
endif()
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -I${ROOT} ${PROBES}/UpwardInclude.cpp
                RESULT_VARIABLE upward OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(upward EQUAL 0)
  message(FATAL_ERROR "storage compiled an include of fsrecovery")
endif()
if(NOT out MATCHES "fsrecovery/ScanContext\\.h")
  message(FATAL_ERROR "the upward include failed for another reason:\n${out}")
endif()
message(STATUS "storage cannot include fsrecovery")
