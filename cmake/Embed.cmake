# orvel_embed_file(<target> <input> <namespace> <symbol>)
# Adds a generated source to <target> that holds the bytes of <input> as
# `namespace::symbol` (const unsigned char[]) and `namespace::symbolSize`.
set(ORVEL_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake")

function(orvel_embed_file target input namespace symbol)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${namespace}_${symbol}.cpp")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${output}
                -DSYMBOL=${symbol} -DNAMESPACE=${namespace} -P "${ORVEL_EMBED_SCRIPT}"
        DEPENDS "${input}" "${ORVEL_EMBED_SCRIPT}"
        COMMENT "Embedding ${input}"
        VERBATIM)
    target_sources(${target} PRIVATE "${output}")
endfunction()
