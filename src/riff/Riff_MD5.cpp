#include "riff/Riff_MD5.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <new>
#include <stdexcept>
#include <string>

#include "foundation/ByteOrder.h"

namespace {
// The run-time package of the library (libssl3) is a dependency of the Debian package.
constexpr const char* Riff_MD5_Library = "libcrypto.so.3";

// libcrypto is loaded on the first digest, not at start-up: it is large and bound at load time,
// which made every run pay for it, digest or not. The headers give the prototypes.
struct crypto_functions {
    decltype(&EVP_MD_CTX_new) MD_CTX_new = nullptr;
    decltype(&EVP_MD_CTX_free) MD_CTX_free = nullptr;
    decltype(&EVP_md5) md5 = nullptr;
    decltype(&EVP_DigestInit_ex) DigestInit_ex = nullptr;
    decltype(&EVP_DigestUpdate) DigestUpdate = nullptr;
    decltype(&EVP_DigestFinal_ex) DigestFinal_ex = nullptr;
    std::string Error; // empty once every function is found
};

template <typename Function>
bool Symbol_Get(void* Library, const char* Name, Function& Result, std::string& Error) {
    Result = reinterpret_cast<Function>(dlsym(Library, Name));
    if (!Result && Error.empty())
        Error = std::string("MD5 is not available: ") + Name + " is missing in " + Riff_MD5_Library;
    return Result != nullptr;
}

crypto_functions Crypto_Load() {
    crypto_functions F;
    void* Library = dlopen(Riff_MD5_Library, RTLD_NOW | RTLD_LOCAL);
    if (!Library) {
        const char* Reason = dlerror();
        F.Error = std::string("MD5 is not available: ") + (Reason ? Reason : Riff_MD5_Library);
        return F;
    }
    // Every lookup runs, the first failure is the one reported.
    const bool Found = Symbol_Get(Library, "EVP_MD_CTX_new", F.MD_CTX_new, F.Error) &
                       Symbol_Get(Library, "EVP_MD_CTX_free", F.MD_CTX_free, F.Error) &
                       Symbol_Get(Library, "EVP_md5", F.md5, F.Error) &
                       Symbol_Get(Library, "EVP_DigestInit_ex", F.DigestInit_ex, F.Error) &
                       Symbol_Get(Library, "EVP_DigestUpdate", F.DigestUpdate, F.Error) &
                       Symbol_Get(Library, "EVP_DigestFinal_ex", F.DigestFinal_ex, F.Error);
    // The library stays loaded for the life of the process: digests may come from any thread.
    if (!Found)
        dlclose(Library);
    return F;
}

// Loaded once, on first use; the initialisation of a local static is thread-safe.
const crypto_functions& Crypto() {
    static const crypto_functions Functions = Crypto_Load();
    return Functions;
}
} // namespace

Riff_MD5::Riff_MD5() {
    const crypto_functions& F = Crypto();
    if (!F.Error.empty())
        throw std::runtime_error(F.Error);
    Context = F.MD_CTX_new();
    if (!Context)
        throw std::bad_alloc();
    if (F.DigestInit_ex(Context, F.md5(), nullptr) != 1) {
        F.MD_CTX_free(Context);
        throw std::bad_alloc();
    }
}

Riff_MD5::~Riff_MD5() {
    Crypto().MD_CTX_free(Context);
}

void Riff_MD5::Update(const int8u* Data, size_t Size) {
    if (!Finished && Size)
        Crypto().DigestUpdate(Context, Data, Size);
}

int128u Riff_MD5::Final() {
    if (!Finished) {
        unsigned char Bytes[EVP_MAX_MD_SIZE];
        unsigned int Length = 0;
        Crypto().DigestFinal_ex(Context, Bytes, &Length);
        Digest = BigEndian2int128u(reinterpret_cast<const char*>(Bytes));
        Finished = true;
    }
    return Digest;
}
