// Digests of file contents as lower-case hex (libcrypto).
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace rpcd {

// A digest fed piece by piece, for data that is never held whole.
class Digest {
public:
    explicit Digest(const EVP_MD *md) : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, md, nullptr); }
    ~Digest() { EVP_MD_CTX_free(ctx_); }
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;

    void update(std::string_view data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }

    // The digest of what was fed, as lower-case hex.
    std::string hex()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_, out, &len);
        static const char digits[] = "0123456789abcdef";
        std::string s;
        for (unsigned i = 0; i < len; i++) {
            s += digits[out[i] >> 4];
            s += digits[out[i] & 15];
        }
        return s;
    }

private:
    EVP_MD_CTX *ctx_;
};

inline std::string digest_hex(const EVP_MD *md, std::string_view data)
{
    Digest d(md);
    d.update(data);
    return d.hex();
}

inline std::string md5_hex(std::string_view data) { return digest_hex(EVP_md5(), data); }
inline std::string sha256_hex(std::string_view data) { return digest_hex(EVP_sha256(), data); }

}  // namespace rpcd
