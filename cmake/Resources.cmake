# The header pictures, embedded as JUCE's binary data: BinaryData::orvel70_png
# and friends, declared in the generated BinaryData.h.
# resources/draw-pictures.sh draws them.
function(orvel_embed_pictures target)
    set(pictures "")
    foreach(picture IN ITEMS orvel-70 orvel-35 factory-70 factory-35)
        list(APPEND pictures "${ORVEL_ROOT}/resources/${picture}.png")
    endforeach()

    juce_add_binary_data(orvel_pictures SOURCES ${pictures})
    target_link_libraries(${target} PRIVATE orvel_pictures)
endfunction()
