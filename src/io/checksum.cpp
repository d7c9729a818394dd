/*
 * Computes SHA-256 digests with Nettle, from memory or from a file, and returns them as hex text.
 * sha256_of_file() hashes in 64 KiB pieces and signals failure by an empty string. record_input()
 * loads the whole file first, so that size and digest come from the same bytes, and throws on
 * failure.
 */
#include "io/checksum.hpp"

#include <nettle/sha2.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "io/errors.hpp"

namespace olg {

namespace {

std::string hex_digest(sha256_ctx& ctx) {
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * SHA256_DIGEST_SIZE);
    for (std::uint8_t byte : digest) {
        // High half first: 0x3a gives '3', then 'a'.
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0xf]);
    }
    return out;
}

}  // namespace

// Nettle's SHA-256 takes the processor's SHA instructions where it has them
// (the program's own executable is hashed at every run).
std::string sha256_hex(std::string_view data) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
    return hex_digest(ctx);
}

std::string sha256_of_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    sha256_ctx ctx;
    sha256_init(&ctx);
    std::vector<char> chunk(std::size_t{1} << 16);
    // The last piece is usually short, which makes read() fail, yet its gcount() bytes still have
    // to be hashed.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
        sha256_update(&ctx, static_cast<size_t>(in.gcount()), reinterpret_cast<const std::uint8_t*>(chunk.data()));
    if (in.bad()) return "";
    return hex_digest(ctx);
}

InputRecord record_input(const std::filesystem::path& path) {
    std::error_code ec;
    // With an error_code, a missing path gives false and not a filesystem_error, so the caller
    // gets InputError.
    if (!std::filesystem::is_regular_file(path, ec))
        throw InputError(path.string() + ": not a readable file, no checksum");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // An empty file sets failbit on ss, not on in, so it passes the check below with 0 bytes.
    if (in) ss << in.rdbuf();
    if (!in || in.bad())
        throw InputError(path.string() + ": cannot be read for its checksum");
    const std::string data = ss.str();
    InputRecord r;
    r.file = path.filename().string();
    r.path = path.string();
    r.bytes = data.size();
    r.sha256 = sha256_hex(data);
    return r;
}

}  // namespace olg
