# The trainer, a tool beside the engine (README.md in this folder): one program, its unit test,
# and an end-to-end test that trains on a few datagen games.
add_executable(corvane-train trainer/train.cpp)
# Loops aligned to cache lines: without, the speed of the hot loops moved by 15 % with where
# unrelated code changes happened to put them.
target_compile_options(corvane-train PRIVATE -O3 -falign-loops=64 ${CORVANE_WARNINGS})
target_compile_definitions(corvane-train PRIVATE CORVANE_TRAINER_DIR="${PROJECT_SOURCE_DIR}/trainer")
# The file formats it shares with the engine: src/common/netformat.h.
target_include_directories(corvane-train PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(corvane-train PRIVATE Threads::Threads)
if(CORVANE_SANITIZE)
  target_compile_options(corvane-train PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(corvane-train PRIVATE -fsanitize=address,undefined)
endif()

if(CORVANE_TESTS)
  add_executable(trainer-unit tests/unit/trainer_test.cpp)
  target_compile_options(trainer-unit PRIVATE ${CORVANE_WARNINGS})
  target_include_directories(trainer-unit PRIVATE ${PROJECT_SOURCE_DIR}/trainer ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(trainer-unit PRIVATE GTest::gtest_main)
  add_test(NAME trainer-unit COMMAND trainer-unit)

  list(GET CORVANE_PROGRAMS 0 first_program)
  add_test(NAME e2e-trainer
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/trainer_test.py
                   $<TARGET_FILE:corvane-train> $<TARGET_FILE:${first_program}>)
  set_tests_properties(e2e-trainer PROPERTIES ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1" SKIP_RETURN_CODE 77)
endif()
