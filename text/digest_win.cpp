// The digests by the system's cryptography (BCrypt). windows.h comes after our own header:
// digest.h's CALG_* constants are macros in wincrypt.h, which WIN32_LEAN_AND_MEAN keeps out.
#include "text/digest.h"
#include "text/digest_engine.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <memory>

namespace {

const wchar_t* AlgorithmFor(int algorithmId) {
    switch (algorithmId) {
        case CALG_MD5:
            return BCRYPT_MD5_ALGORITHM;
        case CALG_SHA1:
            return BCRYPT_SHA1_ALGORITHM;
        case CALG_SHA_256:
            return BCRYPT_SHA256_ALGORITHM;
        case CALG_SHA_384:
            return BCRYPT_SHA384_ALGORITHM;
        case CALG_SHA_512:
            return BCRYPT_SHA512_ALGORITHM;
        default:
            return nullptr;
    }
}

struct ProviderClose {
    void operator()(BCRYPT_ALG_HANDLE h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashDestroy {
    void operator()(BCRYPT_HASH_HANDLE h) const { BCryptDestroyHash(h); }
};

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

std::optional<Bytes> DigestOf(const Bytes& data, int algorithmId) {
    const wchar_t* name = AlgorithmFor(algorithmId);
    if (name == nullptr) return std::nullopt;
    BCRYPT_ALG_HANDLE rawProvider = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&rawProvider, name, nullptr, 0))) {
        return std::nullopt;
    }
    std::unique_ptr<void, ProviderClose> provider(rawProvider);
    DWORD size = 0;
    ULONG got = 0;
    if (!Succeeded(BCryptGetProperty(rawProvider, BCRYPT_HASH_LENGTH,
                                     reinterpret_cast<PUCHAR>(&size), sizeof size, &got, 0))) {
        return std::nullopt;
    }
    BCRYPT_HASH_HANDLE rawHash = nullptr;
    if (!Succeeded(BCryptCreateHash(rawProvider, &rawHash, nullptr, 0, nullptr, 0, 0))) {
        return std::nullopt;
    }
    std::unique_ptr<void, HashDestroy> hash(rawHash);
    // BCryptHashData takes at most 4 GiB at a time.
    size_t done = 0;
    do {
        const ULONG part = static_cast<ULONG>(std::min<size_t>(data.size() - done, 1u << 30));
        if (!Succeeded(BCryptHashData(rawHash, const_cast<PUCHAR>(data.data() + done), part, 0))) {
            return std::nullopt;
        }
        done += part;
    } while (done < data.size());
    Bytes digest(size);
    if (!Succeeded(BCryptFinishHash(rawHash, digest.data(), size, 0))) return std::nullopt;
    return digest;
}
