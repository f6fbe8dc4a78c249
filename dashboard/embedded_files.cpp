/*
 * Finds a built-in file by comparing the requested path with each table entry, and derives a
 * content type from a path's ending.
 */
#include "dashboard/embedded_files.h"

namespace quillfen::dashboard {

// Written by embed_files.cmake.
extern const EmbeddedFile EMBEDDED_FILES[];
extern const size_t EMBEDDED_FILE_COUNT;

const EmbeddedFile *find_embedded_file(std::string_view path) {
    if (path == "/")
        path = "/index.html";
    // Paths must match whole and in the same case; nothing is decoded or normalised here.
    for (size_t i = 0; i < EMBEDDED_FILE_COUNT; ++i)
        if (path == EMBEDDED_FILES[i].path)
            return &EMBEDDED_FILES[i];
    return nullptr;
}

const char *content_type(std::string_view path) {
    auto endsWith = [&](std::string_view ext) {
        // The length test goes first because the subtraction would wrap around for a path shorter
        // than ext.
        return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
    };
    if (endsWith(".html"))
        return "text/html; charset=utf-8";
    if (endsWith(".css"))
        return "text/css; charset=utf-8";
    if (endsWith(".js"))
        return "text/javascript; charset=utf-8";
    if (endsWith(".svg"))
        return "image/svg+xml";
    return "application/octet-stream";
}

}  // namespace quillfen::dashboard
