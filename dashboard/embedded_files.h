// The page's files, built into the program (embed_files.cmake writes their
// bytes at build time): nothing is read from disk or fetched at run time, and
// no path outside this table is ever served.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillfen::dashboard {

struct EmbeddedFile {
    const char *path;  // as requested: "/index.html", "/app.js", ...
    const unsigned char *data;
    size_t size;
};

// The file at path ("/" is "/index.html"); nullptr for any other path.
const EmbeddedFile *find_embedded_file(std::string_view path);

// The Content-Type of a file by its extension.
const char *content_type(std::string_view path);

}  // namespace quillfen::dashboard
