# Run as a script (cmake -P): writes OUTPUT, a C++ source that defines the
# bytes of INPUT as `const unsigned char NAMESPACE::SYMBOL[]` together with
# `const int NAMESPACE::SYMBOLSize`. Used at build time, so the generated
# source follows the file it embeds.
foreach(var INPUT OUTPUT SYMBOL NAMESPACE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "EmbedFile.cmake needs -D${var}=...")
    endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the initialiser into lines of 32 bytes so compilers and editors cope.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n    " bytes "${bytes}")
if(size EQUAL 0)
    set(bytes "0")
    set(arraySize 1)
else()
    set(arraySize ${size})
endif()

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n"
"namespace ${NAMESPACE}\n{\n"
"extern const unsigned char ${SYMBOL}[${arraySize}];\n"
"extern const int ${SYMBOL}Size;\n"
"const unsigned char ${SYMBOL}[${arraySize}] = {\n    ${bytes}\n};\n"
"const int ${SYMBOL}Size = ${size};\n"
"}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
