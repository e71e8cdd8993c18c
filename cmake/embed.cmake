# Writes OUT: a C++ source defining `<NAMESPACE>::embedded_files()`, the files named in
# FILES (relative to BASE) as bytes. Run at build time with cmake -P (see olink_embed_files).
set(arrays "")
set(rows "")
set(n 0)
foreach(name IN LISTS FILES)
  file(READ "${BASE}/${name}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${n}[] = {${bytes}0};\n")
  string(APPEND rows "      {\"${name}\", std::string_view(reinterpret_cast<const char*>(kFile${n}), sizeof kFile${n} - 1)},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUT}.new" "// Generated from ${BASE}; do not edit.
#include <map>
#include <string>
#include <string_view>

namespace ${NAMESPACE} {
namespace {
${arrays}}  // namespace

const std::map<std::string, std::string_view>& embedded_files() {
  static const std::map<std::string, std::string_view> files{
${rows}  };
  return files;
}

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
