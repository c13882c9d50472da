# One static JUCE library, compiled once and shared by the app, the tests and
# the benchmarks. JUCE is treated as a system dependency: its headers are
# SYSTEM includes so that our warning flags do not apply to them.

set(ORVEL_JUCE_MODULES_DIR "/usr/share/juce/modules" CACHE PATH
    "Folder that holds the JUCE modules (the one with juce_core/ in it)")

if(NOT EXISTS "${ORVEL_JUCE_MODULES_DIR}/juce_core/juce_core.cpp")
    message(FATAL_ERROR
        "JUCE modules not found in '${ORVEL_JUCE_MODULES_DIR}'. Install Debian's "
        "juce-modules-source-data (scripts/install-deps.sh does) or set "
        "ORVEL_JUCE_MODULES_DIR to a JUCE modules folder.")
endif()

set(ORVEL_JUCE_MODULE_LIST
    juce_core juce_events juce_data_structures juce_graphics
    juce_gui_basics juce_audio_basics juce_audio_devices)

find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVEL_JUCE_DEPS REQUIRED IMPORTED_TARGET alsa freetype2 libpng libjpeg zlib)
find_package(Threads REQUIRED)

set(juce_sources "")
foreach(module IN LISTS ORVEL_JUCE_MODULE_LIST)
    list(APPEND juce_sources "${ORVEL_JUCE_MODULES_DIR}/${module}/${module}.cpp")
endforeach()

add_library(orvel_juce STATIC ${juce_sources})
target_include_directories(orvel_juce SYSTEM PUBLIC "${ORVEL_JUCE_MODULES_DIR}")

set(juce_definitions
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1)
foreach(module IN LISTS ORVEL_JUCE_MODULE_LIST)
    list(APPEND juce_definitions JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
target_compile_definitions(orvel_juce PUBLIC ${juce_definitions}
    $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)
target_compile_features(orvel_juce PUBLIC cxx_std_17)
# JUCE's own sources are not ours to warn about.
target_compile_options(orvel_juce PRIVATE -w)
target_link_libraries(orvel_juce PUBLIC PkgConfig::ORVEL_JUCE_DEPS Threads::Threads ${CMAKE_DL_LIBS} rt)
