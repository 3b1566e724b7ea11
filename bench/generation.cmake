# The generation benchmark also calls the layers under the workflows (the request routine, the
# JSON object, the text helpers) to time them alone, and serves the stack probe's replies from
# the tests' local peer. The batch and article figures need the local stand-in service.
if(NOT TARGET test_support)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_CURRENT_BINARY_DIR}/test_support)
endif()
find_package(Threads REQUIRED)
target_link_libraries(generation_bench PRIVATE web json text test_support standin Threads::Threads)
if(TARGET chengyi_standin)
  add_dependencies(generation_bench chengyi_standin)
endif()
