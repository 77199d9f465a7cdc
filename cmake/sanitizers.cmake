# Builds that check the code while it runs, each in a tree of its own (see README):
#   QUORVIN_SANITIZE=address  AddressSanitizer with UndefinedBehaviorSanitizer, every target
#   QUORVIN_SANITIZE=thread   ThreadSanitizer, only the tests of the threaded parts
#   QUORVIN_FUZZ=ON           the libFuzzer targets of tests/fuzz only (clang)
set(QUORVIN_SANITIZE "" CACHE STRING "Sanitizer build: address (with undefined) or thread")
option(QUORVIN_FUZZ "Build the libFuzzer targets only (needs clang)" OFF)

if(QUORVIN_SANITIZE STREQUAL "address")
  # A finding must fail the test, not scroll by: no recovery from undefined behaviour.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QUORVIN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(NOT QUORVIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORVIN_SANITIZE is address or thread, not ${QUORVIN_SANITIZE}")
endif()

if(QUORVIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVIN_FUZZ needs clang (CXX=clang++-14)")
  endif()
  if(NOT QUORVIN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUORVIN_FUZZ brings its own sanitizers; leave QUORVIN_SANITIZE empty")
  endif()
  # Coverage for the fuzzer everywhere; its main() only in the targets themselves.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
