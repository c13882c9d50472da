# ORVEL_SANITIZE=address builds everything, JUCE included, with AddressSanitizer
# and UndefinedBehaviorSanitizer; ORVEL_SANITIZE=thread with ThreadSanitizer.
set(ORVEL_SANITIZE "" CACHE STRING "Sanitizer build: '', 'address' or 'thread'")

if(ORVEL_SANITIZE STREQUAL "address")
    set(flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(ORVEL_SANITIZE STREQUAL "thread")
    set(flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT ORVEL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ORVEL_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(DEFINED flags)
    add_compile_options(${flags})
    add_link_options(${flags})
endif()
