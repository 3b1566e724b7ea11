// The digest algorithms themselves, as the platform provides them: OpenSSL on Linux
// (digest_openssl.cpp), the system's cryptography (BCrypt) on Windows (digest_win.cpp).
#pragma once

#include <optional>

#include "text/types.h"

// The digest of `data` by the algorithm that `algorithmId` names (CALG_* of digest.h); nothing
// for an unknown algorithm or a failure.
std::optional<Bytes> DigestOf(const Bytes& data, int algorithmId);
