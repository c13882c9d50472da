# The carried firmware images and the check of the folder that supplies them.
#
# The folder holds, for every image <Name> below, <Name>.bin with the image's
# bytes exactly as the instrument is to receive them, and <Name>.checksum with
# the eight upper-case hexadecimal digits that its header carries (a trailing
# line feed is allowed).
#
# Included by Firmware.cmake during configuration; also runs on its own, so a
# folder can be checked before a release build points at it:
#   cmake -DORVEL_FIRMWARE_DIR=<folder> -P cmake/FirmwareImages.cmake

# Each image's name and length in bytes. firmware/Images.h gives the image
# types the same lengths; the code does not compile when the two disagree.
set(ORVEL_FIRMWARE_IMAGES
    OsprinBlug        23064
    OsprinKeyScanner  5584
    OsprinSurface     4800
    OsprinMain        129496
    OsprinWavetables  131072
    VarkolianBlug     8968
    VarkolianMain     17808)

# orvel_check_firmware_images(<folder>)
# Stops with one message that names every missing file, every image of the
# wrong size and every malformed checksum. Otherwise sets, in the caller's
# scope, ORVEL_FIRMWARE_CHECKSUM_<Name> to each image's checksum digits.
function(orvel_check_firmware_images folder)
    set(problems "")
    set(images ${ORVEL_FIRMWARE_IMAGES})
    while(images)
        list(POP_FRONT images name length)
        set(image "${folder}/${name}.bin")
        set(checksumFile "${folder}/${name}.checksum")

        if(NOT EXISTS "${image}" OR IS_DIRECTORY "${image}")
            string(APPEND problems "\n  ${image}: missing")
        else()
            file(SIZE "${image}" size)
            if(NOT size EQUAL length)
                string(APPEND problems "\n  ${image}: ${size} bytes, the image has ${length}")
            endif()
        endif()

        if(NOT EXISTS "${checksumFile}" OR IS_DIRECTORY "${checksumFile}")
            string(APPEND problems "\n  ${checksumFile}: missing")
        else()
            file(READ "${checksumFile}" checksum)
            if(checksum MATCHES "^([0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F])\n?$")
                set(ORVEL_FIRMWARE_CHECKSUM_${name} "${CMAKE_MATCH_1}" PARENT_SCOPE)
            else()
                string(APPEND problems
                    "\n  ${checksumFile}: not exactly eight upper-case hexadecimal digits")
            endif()
        endif()
    endwhile()

    if(problems)
        message(FATAL_ERROR
            "The firmware images in '${folder}' cannot be built into the upgrader:${problems}\n"
            "Set ORVEL_FIRMWARE_DIR to a folder that holds <Name>.bin and "
            "<Name>.checksum for each image.")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT DEFINED ORVEL_FIRMWARE_DIR)
        message(FATAL_ERROR "Usage: cmake -DORVEL_FIRMWARE_DIR=<folder> -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    orvel_check_firmware_images("${ORVEL_FIRMWARE_DIR}")
    message(STATUS "The firmware images in '${ORVEL_FIRMWARE_DIR}' are complete.")
endif()
