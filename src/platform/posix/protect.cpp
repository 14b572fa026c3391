// Linux stand-in for DPAPI. Each user has a random 32-byte key in
// $XDG_CONFIG_HOME/vtl-protect/user.key (default ~/.config), in a folder of mode 0700 and a file of mode
// 0600 owned by that user; a key file that others could read or that another user owns is refused. The
// AES-256-GCM key of a blob is HMAC-SHA256 of that key over the caller's entropy, the user id and the
// machine id, so the blob opens only for the same user, on the same machine, with the same entropy.
//
// Blob: "VTP1", a 12-byte random nonce, the ciphertext, the 16-byte tag; the four magic bytes are
// authenticated too.
#include "platform/protect.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/env.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MAGIC = "VTP1";
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t NONCE_BYTES = 12;
constexpr std::size_t TAG_BYTES = 16;

[[noreturn]] void _fail(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

// A relative or empty XDG_CONFIG_HOME is ignored: "/srv/c" gives /srv/c/vtl-protect, while "conf"
// falls back to the home folder.
fs::path _key_dir() {
    const auto config = environment("XDG_CONFIG_HOME");
    const fs::path base =
        config && !config->empty() && config->front() == '/' ? fs::path(*config) : home_dir() / ".config";
    return base / "vtl-protect";
}

// The first file that yields a word wins, and >> drops the newline after it. The result goes into
// every blob key, so reading it differently would leave existing blobs unopenable.
std::string _machine_id() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (in >> id && !id.empty()) return id;
    }
    return {};
}

// Reads the key file, refusing one that is not a regular file of ours that only we may read.
std::optional<std::string> _read_key(const fs::path& path) {
    // O_NOFOLLOW makes the open fail when user.key itself is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Only a missing file counts as "no key yet". Every other failure throws, so _user_key
        // never goes on to create a key because an existing one could not be opened.
        if (errno == ENOENT) return std::nullopt;
        _fail(errno, "cannot open the protection key " + path.string());
    }
    struct stat st {};
    // One byte more than a key, so that an overlong file reads as 33 bytes and is refused instead
    // of being cut to 32.
    std::string key(KEY_BYTES + 1, '\0');
    // The checks use the open descriptor, so they apply to the very file that is read. Mode 0600 &
    // 077 is 0 and passes; 0640 & 077 is 040 and fails.
    const bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    const ssize_t n = ok ? ::read(fd, key.data(), key.size()) : -1;
    ::close(fd);
    if (!ok) _fail(EPERM, "the protection key " + path.string() + " is not private to this user");
    if (n != static_cast<ssize_t>(KEY_BYTES))
        _fail(EIO, "the protection key " + path.string() + " is damaged");
    key.resize(KEY_BYTES);
    return key;
}

// Makes a new key and publishes it with link(), which fails when another process was first.
void _create_key(const fs::path& dir, const fs::path& path) {
    fs::create_directories(dir.parent_path());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) _fail(errno, "cannot create " + dir.string());
    std::string key(KEY_BYTES, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
        _fail(EIO, "no random bytes for a protection key");
    const fs::path temp = dir / ("user.key." + std::to_string(::getpid()) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) _fail(errno, "cannot create " + temp.string());
    // The bytes are flushed before link() gives the file its final name, so a reader never finds a
    // half-written user.key.
    const bool written =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    // Saved here because close() and unlink() may change errno.
    const int write_error = errno;
    ::close(fd);
    // EEXIST is no error: another process has published its key, which stays, and ours is dropped
    // with the temporary file.
    if (written && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        const int link_error = errno;
        ::unlink(temp.c_str());
        _fail(link_error, "cannot store the protection key " + path.string());
    }
    ::unlink(temp.c_str());
    if (!written) _fail(write_error, "cannot write " + temp.string());
}

// Only protect() passes create as true; a new key could not open a blob that already exists.
std::string _user_key(bool create) {
    const fs::path dir = _key_dir();
    const fs::path path = dir / "user.key";
    if (auto key = _read_key(path)) return *key;
    if (!create) _fail(ENOENT, "this user has no protection key");
    _create_key(dir, path);
    // Reads the file back instead of using the bytes just generated, since the key of a faster
    // process may have won.
    if (auto key = _read_key(path)) return *key;
    _fail(ENOENT, "the protection key " + path.string() + " vanished");
}

// The zero bytes keep the fields apart: without them user 100 with machine id "0ab" would give the
// same context as user 1000 with "ab". Entropy comes last, so zero bytes inside it cannot shift a
// boundary. Any change to this layout changes every key.
std::string _blob_key(const std::string& user_key, std::string_view entropy) {
    std::string context = "vtl-protect-v1";
    context += '\0';
    context += std::to_string(::geteuid());
    context += '\0';
    context += _machine_id();
    context += '\0';
    context += entropy;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), user_key.data(), static_cast<int>(user_key.size()),
              reinterpret_cast<const unsigned char*>(context.data()), context.size(), out, &length) ||
        length != KEY_BYTES)
        _fail(EIO, "cannot derive a protection key");
    return std::string(reinterpret_cast<char*>(out), length);
}

using Cipher = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* _bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* _bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::string protect(std::string_view data, std::string_view entropy) {
    const std::string key = _blob_key(_user_key(true), entropy);
    std::string blob(MAGIC);
    blob.resize(MAGIC.size() + NONCE_BYTES);
    // The nonce is written straight into its place after the magic. Blobs with the same entropy
    // share one key, and GCM breaks down when a nonce repeats under a key, so each call draws a
    // new one.
    if (RAND_bytes(_bytes(blob) + MAGIC.size(), NONCE_BYTES) != 1) _fail(EIO, "no random bytes for a nonce");
    Cipher ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string sealed(data.size(), '\0');
    int length = 0;
    int aad_length = 0;
    // A null output buffer marks the magic as authenticated but not encrypted, and it has to go in
    // before the data. GCM adds no padding, so sealed is exactly as long as data.
    const bool ok = ctx &&
                    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, _bytes(key),
                                       _bytes(blob) + MAGIC.size()) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), nullptr, &aad_length, _bytes(MAGIC),
                                      static_cast<int>(MAGIC.size())) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), _bytes(sealed), &length, _bytes(data),
                                      static_cast<int>(data.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), _bytes(sealed) + length, &aad_length) == 1;
    std::string tag(TAG_BYTES, '\0');
    // The tag exists only after the final step. Testing ok first also keeps a null context out of
    // this call.
    if (!ok || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, tag.data()) != 1)
        _fail(EIO, "cannot encrypt");
    return blob + sealed + tag;
}

std::string unprotect(std::string_view blob, std::string_view entropy) {
    // The shortest blob, holding empty data, has 4 + 12 + 16 = 32 bytes. This check keeps the
    // subtraction below from wrapping around, and it rejects foreign input before the key file is
    // touched.
    if (blob.size() < MAGIC.size() + NONCE_BYTES + TAG_BYTES || blob.substr(0, MAGIC.size()) != MAGIC)
        _fail(EBADMSG, "not a protected blob");
    const std::string key = _blob_key(_user_key(false), entropy);
    const std::string_view nonce = blob.substr(MAGIC.size(), NONCE_BYTES);
    // For a blob of 37 bytes this is the 5 bytes from offset 16.
    const std::string_view sealed =
        blob.substr(MAGIC.size() + NONCE_BYTES, blob.size() - MAGIC.size() - NONCE_BYTES - TAG_BYTES);
    std::string tag(blob.substr(blob.size() - TAG_BYTES));
    Cipher ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string data(sealed.size(), '\0');
    int length = 0;
    int final_length = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, _bytes(key), _bytes(nonce)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, _bytes(MAGIC), static_cast<int>(MAGIC.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), _bytes(data), &length, _bytes(sealed),
                          static_cast<int>(sealed.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), _bytes(data) + length, &final_length) == 1;
    // Decrypted bytes are unverified until the final step has compared the tag, so nothing is
    // returned before that. A changed byte and a wrong entropy end in this same error.
    if (!ok) _fail(EBADMSG, "the blob does not open for this user, machine and entropy");
    return data;
}

bool forget_protection_key() noexcept {
    try {
        const fs::path dir = _key_dir();
        const fs::path path = dir / "user.key";
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) {
                const std::string zeros(static_cast<std::size_t>(st.st_size), '\0');
                const bool written =
                    ::write(fd, zeros.data(), zeros.size()) == static_cast<ssize_t>(zeros.size());
                if (written) ::fsync(fd);
            }
            ::close(fd);
        }
        std::error_code ec;
        fs::remove(path, ec);
        fs::remove(dir, ec);  // Only when empty: another file there is not ours to delete.
        return !fs::exists(path, ec);
    } catch (...) {
        return false;
    }
}

}  // namespace vtl::platform
