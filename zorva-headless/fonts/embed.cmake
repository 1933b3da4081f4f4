# cmake -D IN=<file> -D OUT=<cpp> -D NS=<namespace> -D NAME=<array> -P embed.cmake:
# writes the bytes of IN as the array NS::NAME with its length NS::NAMESize.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR bytes "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" body "${body}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <cstdint>\n\nnamespace ${NS} {\nextern const std::uint8_t ${NAME}[];\nextern const std::size_t ${NAME}Size;\nalignas(8) const std::uint8_t ${NAME}[] = {\n${body}};\nconst std::size_t ${NAME}Size = ${bytes};\n}  // namespace ${NS}\n")
