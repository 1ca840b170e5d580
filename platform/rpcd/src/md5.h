// Digests of file contents as lower-case hex (libcrypto).
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace rpcd {

inline std::string digest_hex(const EVP_MD *md, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; i++) {
        s += hex[out[i] >> 4];
        s += hex[out[i] & 15];
    }
    return s;
}

inline std::string md5_hex(std::string_view data) { return digest_hex(EVP_md5(), data); }
inline std::string sha256_hex(std::string_view data) { return digest_hex(EVP_sha256(), data); }

}  // namespace rpcd
