# The revision is taken from git when configuring; a checkout without git history gives an
# empty value, which the program reports as "unknown".
execute_process(
  COMMAND git rev-parse HEAD
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE TV_GIT_COMMIT
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE TV_GIT_RESULT)
if(NOT TV_GIT_RESULT EQUAL 0)
  set(TV_GIT_COMMIT "")
endif()
set(TV_BUILD_INFO_CPP ${CMAKE_BINARY_DIR}/generated/build_commit.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_commit.cpp.in ${TV_BUILD_INFO_CPP} @ONLY)
