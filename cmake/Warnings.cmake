# Warning flags for the project's own code (JUCE is included as SYSTEM).
add_library(orvel_warnings INTERFACE)
target_compile_options(orvel_warnings INTERFACE -Wall -Wextra)
if(ORVEL_WERROR)
    target_compile_options(orvel_warnings INTERFACE -Werror)
endif()
