#include "riff/Riff_MD5.h"

#include <openssl/evp.h>

#include <new>

#include "foundation/ByteOrder.h"

Riff_MD5::Riff_MD5() : Context(EVP_MD_CTX_new()) {
    if (!Context)
        throw std::bad_alloc();
    if (EVP_DigestInit_ex(Context, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(Context);
        throw std::bad_alloc();
    }
}

Riff_MD5::~Riff_MD5() {
    EVP_MD_CTX_free(Context);
}

void Riff_MD5::Update(const int8u* Data, size_t Size) {
    if (!Finished && Size)
        EVP_DigestUpdate(Context, Data, Size);
}

int128u Riff_MD5::Final() {
    if (!Finished) {
        unsigned char Bytes[EVP_MAX_MD_SIZE];
        unsigned int Length = 0;
        EVP_DigestFinal_ex(Context, Bytes, &Length);
        Digest = BigEndian2int128u(reinterpret_cast<const char*>(Bytes));
        Finished = true;
    }
    return Digest;
}
