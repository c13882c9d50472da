# JUCE 8, built through JUCE's own CMake: the JUCE tree is added as a
# subdirectory, which defines the juce::juce_* module targets, juce_add_gui_app
# and juce_add_binary_data (and builds JUCE's juceaide helper while CMake
# configures).
#
# The tree comes from ORVEL_JUCE_DIR (a cache variable whose default is the
# environment variable of the same name). Without it, JUCE is fetched from its
# public repository at the release below.

set(ORVEL_JUCE_VERSION 8.0.9)
set(ORVEL_JUCE_REPOSITORY "https://github.com/juce-framework/JUCE.git")
set(ORVEL_JUCE_DIR "$ENV{ORVEL_JUCE_DIR}" CACHE PATH
    "JUCE 8 folder (the one with CMakeLists.txt and modules/); empty to fetch JUCE ${ORVEL_JUCE_VERSION}")

set(orvel_juce_how_to "configure with -DORVEL_JUCE_DIR=<JUCE 8 folder> or set the environment variable ORVEL_JUCE_DIR to it")

if(ORVEL_JUCE_DIR)
    get_filename_component(orvel_juce_dir "${ORVEL_JUCE_DIR}" ABSOLUTE)
    set(orvel_juce_version "")
    if(EXISTS "${orvel_juce_dir}/CMakeLists.txt" AND EXISTS "${orvel_juce_dir}/modules/juce_core/juce_core.h")
        file(STRINGS "${orvel_juce_dir}/CMakeLists.txt" orvel_juce_project REGEX "^project\\(JUCE VERSION ")
        string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" orvel_juce_version "${orvel_juce_project}")
    endif()
    if(NOT orvel_juce_version MATCHES "^8\\.")
        message(FATAL_ERROR " ORVEL_JUCE_DIR '${orvel_juce_dir}' is not a JUCE 8 tree: ${orvel_juce_how_to}")
    endif()
    add_subdirectory("${orvel_juce_dir}" "${CMAKE_CURRENT_BINARY_DIR}/juce")
else()
    include(FetchContent)
    FetchContent_Declare(juce
        GIT_REPOSITORY "${ORVEL_JUCE_REPOSITORY}"
        GIT_TAG "${ORVEL_JUCE_VERSION}"
        GIT_SHALLOW TRUE)

    # FetchContent fails with pages of git and CMake output when the repository
    # cannot be reached: ask once, briefly, before trying. A tree fetched by an
    # earlier run is used as it is.
    if(NOT EXISTS "${FETCHCONTENT_BASE_DIR}/juce-src/CMakeLists.txt")
        find_package(Git QUIET)
        set(orvel_juce_reached 1)
        if(GIT_EXECUTABLE)
            execute_process(
                COMMAND "${GIT_EXECUTABLE}" ls-remote --exit-code --tags "${ORVEL_JUCE_REPOSITORY}"
                        "refs/tags/${ORVEL_JUCE_VERSION}"
                TIMEOUT 30
                RESULT_VARIABLE orvel_juce_reached
                OUTPUT_QUIET ERROR_QUIET)
        endif()
        if(NOT orvel_juce_reached EQUAL 0)
            # The leading space keeps CMake from breaking the line.
            message(FATAL_ERROR " JUCE 8 not found (${ORVEL_JUCE_REPOSITORY} cannot be reached): ${orvel_juce_how_to}")
        endif()
    else()
        set(FETCHCONTENT_UPDATES_DISCONNECTED_JUCE ON)
    endif()

    message(STATUS "Fetching JUCE ${ORVEL_JUCE_VERSION}")
    FetchContent_MakeAvailable(juce)
endif()

# The JUCE modules the program is built from (JuceHeader.h includes the same).
set(ORVEL_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics
    juce_gui_basics juce_audio_basics juce_audio_devices)

# orvel_use_juce(<static library>)
# Compiles JUCE into the library, once for the whole build: JUCE's module
# targets are interface libraries that add JUCE's sources to whatever links
# them, so only this library links them, privately, and it passes on to its
# dependants what they need to use JUCE (JUCE's include paths as system
# includes, its definitions, and, through the private link, JUCE's system
# libraries) without JUCE's sources.
function(orvel_use_juce target)
    set(modules "")
    foreach(module IN LISTS ORVEL_JUCE_MODULES)
        list(APPEND modules juce::${module})

        # JUCE's own compilation units: not ours to warn about, and each sets up
        # its module before including the headers, so no precompiled header.
        get_target_property(sources ${module} INTERFACE_JUCE_MODULE_SOURCES)
        set_source_files_properties(${sources} PROPERTIES
            SKIP_PRECOMPILE_HEADERS ON
            COMPILE_OPTIONS "$<IF:$<CXX_COMPILER_ID:MSVC>,/w,-w>")
    endforeach()

    target_link_libraries(${target} PRIVATE ${modules}
        juce::juce_recommended_config_flags
        juce::juce_recommended_lto_flags)

    target_compile_definitions(${target} PUBLIC
        JUCE_STANDALONE_APPLICATION=1
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1)

    # JUCE's headers are system headers for the program's code, so that its
    # warning flags stop at JUCE.
    target_include_directories(${target} SYSTEM PUBLIC "${JUCE_MODULES_DIR}")
    target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
endfunction()
