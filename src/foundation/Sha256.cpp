/*
 * Computes SHA-256 through two libcrypto functions looked up at run time. The outcome of the one
 * load, good or bad, is kept for the rest of the run; Compute looks at it first and then hashes
 * the whole block in one call.
 */
#include "foundation/Sha256.h"

#include <dlfcn.h>
#include <openssl/evp.h>

namespace Sha256 {
namespace {
constexpr const char* Library_Name = "libcrypto.so.3";

struct functions {
    // decltype takes the signature from the OpenSSL header without referring to the symbol itself,
    // so nothing has to be linked.
    decltype(&EVP_Digest) Digest = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    Text Error; // empty once both are found
};

functions Load() {
    functions F;
    // Stays loaded for the life of the process, as the data's digest keeps it.
    void* Library = dlopen(Library_Name, RTLD_NOW | RTLD_LOCAL);
    if (!Library) {
        const char* Reason = dlerror();
        F.Error = Text("SHA-256 is not available: ") + (Reason ? Reason : Library_Name);
        return F;
    }
    F.Digest = reinterpret_cast<decltype(F.Digest)>(dlsym(Library, "EVP_Digest"));
    F.sha256 = reinterpret_cast<decltype(F.sha256)>(dlsym(Library, "EVP_sha256"));
    if (!F.Digest || !F.sha256) {
        F.Error = Text("SHA-256 is not available: a function is missing in ") + Library_Name;
        // One of the pointers may still be set after this; the non-empty Error keeps Compute from
        // calling into the closed library.
        dlclose(Library);
    }
    return F;
}

const functions& Functions() {
    // Initialised once even when several threads arrive together. A failed load is not tried
    // again.
    static const functions Loaded = Load();
    return Loaded;
}
} // namespace

bool Compute(const void* Bytes, size_t Count, digest& Result, Text& Problem) {
    const functions& F = Functions();
    if (!F.Error.empty()) {
        Problem = F.Error;
        return false;
    }
    unsigned int Size = 0;
    if (F.Digest(Bytes, Count, Result.data(), &Size, F.sha256(), nullptr) != 1 ||
        Size != Result.size()) {
        Problem = "SHA-256 could not be computed";
        return false;
    }
    return true;
}
} // namespace Sha256
