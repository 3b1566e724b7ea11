#include "text/digest.h"

#include "base/ascii.h"
#include "text/digest_engine.h"

Text HashHex(const Bytes& data, int algorithmId, int hashLength) {
    const std::optional<Bytes> digest = DigestOf(data, algorithmId);
    if (!digest || hashLength < 0 || static_cast<size_t>(hashLength) < digest->size()) {
        return Text();
    }
    const size_t size = digest->size();

    static constexpr char kDigits[] = "0123456789ABCDEF";
    Text hex(2 * size, '\0');
    for (size_t i = 0; i < size; ++i) {
        hex[2 * i] = kDigits[(*digest)[i] >> 4];
        hex[2 * i + 1] = kDigits[(*digest)[i] & 15];
    }
    return hex;
}

Text Md5Hex(const Bytes& data, bool upperCase, bool shortForm) {
    Text h = HashHex(data, CALG_MD5, 16);
    if (!upperCase) {
        for (char& c : h) c = base::AsciiLower(c);
    }
    if (shortForm) return h.size() > 8 ? h.substr(8, 16) : Text();
    return h;
}
