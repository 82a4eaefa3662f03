// The page's files (web/), compiled into the tool at build time.
#pragma once

#include <cstddef>

struct Web_Asset {
    const char* Path; // "/index.html"
    const char* Type; // the Content-Type header
    const unsigned char* Data;
    size_t Size;
};

// Every file, ending with a row whose Path is null.
extern const Web_Asset Web_Assets[];
