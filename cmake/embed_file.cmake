# Writes OUTPUT, a C++ source that holds the bytes of INPUT as an array and defines
# std::string_view NAMESPACE::NAME() returning them, so that the file ships inside the binary
# (and, for a file of an installed package, without being copied into the source tree).
#
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<namespace> -DNAME=<function>
#         -P embed_file.cmake

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
# Sixteen bytes a line, each written as 0xNN.
string(REPEAT "[0-9a-f]" 32 line)
string(REGEX REPLACE "(${line})" "\\1\n    " hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

file(WRITE "${OUTPUT}.new" "// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace ${NAMESPACE} {

std::string_view ${NAME}();

namespace {
const unsigned char kBytes[] = {
    ${bytes}
};
}  // namespace

std::string_view ${NAME}() {
    return std::string_view(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
}

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
