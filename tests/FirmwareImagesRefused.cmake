# Checks that a folder of faulty firmware images is refused, with every faulty
# file named, both by the check run on its own and by configuring the project.
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder>
#         [-DGENERATOR=<generator>] [-DJUCE_DIR=<JUCE folder>] -P FirmwareImagesRefused.cmake
foreach(var SOURCE_DIR WORK_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "FirmwareImagesRefused.cmake needs -D${var}=...")
    endif()
endforeach()

set(check "${SOURCE_DIR}/cmake/FirmwareImages.cmake")
set(images "${WORK_DIR}/images")
file(REMOVE_RECURSE "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/firmware/images/" DESTINATION "${images}" FILES_MATCHING
    PATTERN "*.bin" PATTERN "*.checksum")

set(failures "")
macro(fail text)
    string(APPEND failures "\n  ${text}")
endmacro()

# The repository's own placeholders pass.
execute_process(COMMAND "${CMAKE_COMMAND}" -DORVEL_FIRMWARE_DIR=${images} -P "${check}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    fail("the placeholders were refused:\n${output}")
endif()

# One fault per image; the size check looks at nothing but the size.
string(REPEAT "x" 4799 oneShort)
string(REPEAT "x" 129497 oneOver)
file(REMOVE "${images}/OsprinBlug.bin")
file(WRITE "${images}/OsprinSurface.bin" "${oneShort}")
file(WRITE "${images}/OsprinMain.bin" "${oneOver}")
file(WRITE "${images}/OsprinKeyScanner.checksum" "3960e212\n")
file(WRITE "${images}/OsprinWavetables.checksum" "5E98A83\n")
file(WRITE "${images}/VarkolianBlug.checksum" "7EAA54C6 \n")
file(REMOVE "${images}/VarkolianMain.checksum")
set(faulty OsprinBlug.bin OsprinSurface.bin OsprinMain.bin OsprinKeyScanner.checksum
    OsprinWavetables.checksum VarkolianBlug.checksum VarkolianMain.checksum)
# Accepted as they are: eight digits without the line feed, and the untouched files.
file(WRITE "${images}/OsprinBlug.checksum" "B72DD2AA")
set(accepted OsprinBlug.checksum OsprinKeyScanner.bin VarkolianMain.bin)

function(expect_refusal result output where)
    if(result EQUAL 0)
        fail("${where} accepted the faulty folder")
    endif()
    foreach(name IN LISTS faulty)
        string(FIND "${output}" "${images}/${name}" at)
        if(at EQUAL -1)
            fail("${where} does not name ${name}")
        endif()
    endforeach()
    foreach(name IN LISTS accepted)
        string(FIND "${output}" "${images}/${name}" at)
        if(NOT at EQUAL -1)
            fail("${where} names the good file ${name}")
        endif()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${CMAKE_COMMAND}" -DORVEL_FIRMWARE_DIR=${images} -P "${check}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
expect_refusal(${result} "${output}" "the check")
string(FIND "${output}" "4799 bytes, the image has 4800" at)
if(at EQUAL -1)
    fail("the check does not give the short file's size and the image's length")
endif()

if(DEFINED GENERATOR)
    set(generatorOption -G "${GENERATOR}")
endif()
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" ${generatorOption}
            -DORVEL_FIRMWARE_DIR=${images} -DORVEL_BUILD_TESTS=OFF -DORVEL_BUILD_BENCHMARKS=OFF
            "-DORVEL_JUCE_DIR=${JUCE_DIR}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
expect_refusal(${result} "${output}" "the project's configuration")

if(failures)
    message(FATAL_ERROR "Faulty firmware images were not refused as they should be:${failures}")
endif()
message(STATUS "Faulty firmware images are refused, each file named.")
