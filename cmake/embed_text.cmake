# Run as a script at build time: writes OUTPUT, a C++ file defining `std::string_view FUNCTION()`
# that gives the text of INPUT as it is, so the program carries the repository's file itself.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DFUNCTION=Name -DHEADER=header.hpp -P embed_text.cmake
file(READ "${INPUT}" text)
set(delimiter "velmora_text")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's end, )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}"
  "// Written at build time from ${INPUT}; edit that file instead.\n"
  "#include \"${HEADER}\"\n\n"
  "std::string_view ${FUNCTION}() {\n"
  "  static constexpr char kText[] = R\"${delimiter}(${text})${delimiter}\";\n"
  "  return {kText, sizeof kText - 1};\n"
  "}\n")
