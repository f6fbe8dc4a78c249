# Writes OUTPUT, a C++ file holding the bytes of FILES (paths under BASE) as
# the dashboard's embedded files, each served at "/" + its path under BASE.
#   cmake -DOUTPUT=... -DBASE=... -DFILES="a;b" -P embed_files.cmake
set(arrays "")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  file(READ "${BASE}/${file}" hex HEX)
  file(SIZE "${BASE}/${file}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char FILE_${index}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"/${file}\", FILE_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new"
  "// Written by dashboard/embed_files.cmake at build time: do not edit.\n"
  "#include \"dashboard/embedded_files.h\"\n\n"
  "namespace quillfen::dashboard {\nnamespace {\n${arrays}}  // namespace\n\n"
  "extern const EmbeddedFile EMBEDDED_FILES[] = {\n${table}};\n"
  "extern const size_t EMBEDDED_FILE_COUNT = ${index};\n\n"
  "}  // namespace quillfen::dashboard\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
