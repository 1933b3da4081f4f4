# cmake -D IN=<file> -D OUT=<cpp> -P embed.cmake: writes the bytes of IN as the array
# zorva::headless::font::kCarriedFace.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR bytes "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" body "${body}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <cstdint>\n\nnamespace zorva::headless::font {\nextern const std::uint8_t kCarriedFace[];\nextern const std::size_t kCarriedFaceSize;\nalignas(8) const std::uint8_t kCarriedFace[] = {\n${body}};\nconst std::size_t kCarriedFaceSize = ${bytes};\n}  // namespace zorva::headless::font\n")
