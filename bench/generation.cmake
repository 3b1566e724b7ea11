# The generation benchmark: one file per family (see generation_bench.cpp), the stack probe
# first so that it runs while the program has made no request yet. It also calls the layers
# under the workflows (the request routine, the JSON object, the text helpers) to time them
# alone, serves its replies from the tests' local peer and runs the stand-in's own library in a
# child process.
target_sources(generation_bench PRIVATE
  generation_stack_bench.cpp
  generation_batch_bench.cpp
  generation_service_bench.cpp
  generation_memory_bench.cpp
  generation_article_bench.cpp
  generation_worker_bench.cpp
)
if(NOT TARGET test_support)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_CURRENT_BINARY_DIR}/test_support)
endif()
find_package(Threads REQUIRED)
target_link_libraries(generation_bench PRIVATE web json text test_support standin Threads::Threads)
