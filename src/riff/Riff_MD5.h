// MD5 (RFC 1321) of one stream's audio or video data, fed piece by piece while the file is read.
#pragma once

#include <cstddef>

#include "foundation/Types.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

class Riff_MD5 {
public:
    Riff_MD5();
    ~Riff_MD5();
    Riff_MD5(const Riff_MD5&) = delete;
    Riff_MD5& operator=(const Riff_MD5&) = delete;

    void Update(const int8u* Data, size_t Size);
    // Finishes the digest once; the first digest byte is the most significant byte of the
    // result. Later calls return the same value.
    int128u Final();

private:
    EVP_MD_CTX* Context;
    bool Finished = false;
    int128u Digest;
};
