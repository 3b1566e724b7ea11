#include <openssl/evp.h>

#include <memory>

#include "text/digest.h"
#include "text/digest_engine.h"

namespace {

struct MdContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

const EVP_MD* DigestFor(int algorithmId) {
    switch (algorithmId) {
        case CALG_MD5:
            return EVP_md5();
        case CALG_SHA1:
            return EVP_sha1();
        case CALG_SHA_256:
            return EVP_sha256();
        case CALG_SHA_384:
            return EVP_sha384();
        case CALG_SHA_512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

}  // namespace

std::optional<Bytes> DigestOf(const Bytes& data, int algorithmId) {
    const EVP_MD* md = DigestFor(algorithmId);
    if (md == nullptr) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, MdContextFree> ctx(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
        return std::nullopt;
    }
    return Bytes(digest, digest + size);
}
