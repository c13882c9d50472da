# The header pictures, embedded in orvel_core as BinaryData::<symbol> (see
# ui/BinaryData.h). resources/draw-pictures.sh draws them.
foreach(picture IN ITEMS orvel-70 orvel-35 factory-70 factory-35)
    string(REPLACE "-" "" symbol "${picture}_png")
    orvel_embed_file(orvel_core "${ORVEL_ROOT}/resources/${picture}.png" BinaryData "${symbol}")
endforeach()
