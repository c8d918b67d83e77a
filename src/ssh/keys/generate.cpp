#include "ssh/keys/generate.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "app/files.hpp"
#include "app/text.hpp"
#include "ssh/keys/openssh_key.hpp"
#include "ssh/keys/openssl_key.hpp"
#include "ssh/keys/public_key.hpp"

namespace tv {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool exists_no_follow(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Result<PkeyPtr> generate_key(SshKeyType type) {
  EVP_PKEY* key = nullptr;
  switch (type) {
    case SshKeyType::Ed25519: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); break;
    case SshKeyType::EcdsaP256: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); break;
    case SshKeyType::Rsa4096: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(4096)); break;
  }
  if (!key) return AppError::other("key: " + keys::openssl_error_text());
  return PkeyPtr(key, EVP_PKEY_free);
}

}  // namespace

void from_json(const Json& j, GenerateRequest& r) {
  if (!j.is_object()) throw std::runtime_error("invalid type: expected an object");
  auto text = [&j](const char* key) -> const std::string& {
    auto it = j.find(key);
    if (it == j.end()) throw std::runtime_error(std::string("missing field `") + key + "`");
    if (!it->is_string()) throw std::runtime_error(std::string("invalid type for `") + key + "`, expected a string");
    return it->get_ref<const std::string&>();
  };
  r.name = text("name");
  const std::string& type = text("keyType");
  if (type == "ed25519") r.key_type = SshKeyType::Ed25519;
  else if (type == "ecdsaP256") r.key_type = SshKeyType::EcdsaP256;
  else if (type == "rsa4096") r.key_type = SshKeyType::Rsa4096;
  else throw std::runtime_error("unknown variant `" + type + "`, expected one of `ed25519`, `ecdsaP256`, `rsa4096`");
  r.comment = text("comment");
  r.passphrase.reset();
  if (auto it = j.find("passphrase"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) throw std::runtime_error("invalid type for `passphrase`, expected a string or null");
    r.passphrase.emplace(it->get_ref<const std::string&>());
  }
}

Status is_valid_key_name(std::string_view name) {
  auto bad = [&] { return AppError::invalid_name(std::string(name)); };
  if (name.empty() || name.size() > kKeyNameMaxBytes || name.front() == '.') return bad();
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.' || c == '@' || c == '_';
    if (!ok) return bad();
  }
  const std::string lower = lower_ascii(name);
  if (lower.ends_with(".pub")) return bad();
  for (std::string_view reserved : {"config", "known_hosts", "known_hosts.old", "authorized_keys", "authorized_keys2",
                                    "environment", "rc"}) {
    if (lower == reserved) return bad();
  }
  return {};
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return AppError::already_exists(path);
    return AppError::io(path, errno);
  }
  int err = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // A half-written key file is worse than none: it would block the name and look like a key.
    ::unlink(path.c_str());
    return AppError::io(path, err);
  }
  return {};
}

Status ssh_key_generate(const std::filesystem::path& ssh_dir, GenerateRequest& request) {
  SecretString passphrase;
  if (request.passphrase) passphrase = std::move(*request.passphrase);
  request.passphrase.reset();

  TV_CHECK(is_valid_key_name(request.name));
  const std::string comment = trim_unicode(request.comment);
  if (comment.size() > kKeyCommentMaxBytes || comment.find_first_of("\r\n") != std::string::npos) {
    return AppError::other("the comment must be one line");
  }
  if (passphrase.size() > kKeyPassphraseMaxBytes) return AppError::other("the passphrase is too long");

  const std::filesystem::path private_path = ssh_dir / request.name;
  const std::filesystem::path public_path = ssh_dir / (request.name + ".pub");
  if (exists_no_follow(private_path)) return AppError::already_exists(private_path);
  if (exists_no_follow(public_path)) return AppError::already_exists(public_path);

  TV_TRY(PkeyPtr key, generate_key(request.key_type));
  auto algorithm = keys::evp_algorithm(key.get());
  auto blob = keys::evp_public_blob(key.get());
  if (!algorithm || !blob) return AppError::other("key: " + keys::openssl_error_text());
  TV_TRY(SecretString fields, keys::evp_private_fields(key.get()));
  key.reset();

  keys::OpensshPrivateKey priv{*algorithm, *blob, std::move(fields), comment};
  TV_TRY(SecretString text, keys::openssh_key_encode(priv, passphrase.view()));
  passphrase.wipe();
  priv.private_fields.wipe();
  const std::string public_line = keys::public_key_line({*algorithm, *blob, comment}) + "\n";

  TV_CHECK(ensure_private_dir(ssh_dir));
  TV_CHECK(write_new_file(private_path, text.view(), 0600));
  text.wipe();
  if (Status s = write_new_file(public_path, public_line, 0644); !s) {
    ::unlink(private_path.c_str());
    return s;
  }
  return {};
}

}  // namespace tv
