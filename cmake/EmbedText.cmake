# Writes a C++ source that defines `std::string_view NAME` holding the bytes of INPUT, so a
# page is served from the binary. Run as a script at build time: cmake -DINPUT= -DOUTPUT=
# -DNAMESPACE= -DNAME= -P EmbedText.cmake
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
# Bytes as character literals in a char array: no escaping rules to get wrong, and no limit on
# the length of a string literal.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time.\n"
  "#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\nnamespace {\nconstexpr char bytes[] = {\n${bytes}'\\0'};\n}\n"
  "extern const std::string_view ${NAME}{bytes, ${byte_count}};\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
