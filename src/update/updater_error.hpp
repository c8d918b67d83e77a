#pragma once
// The errors of the application updater (manifest fetch, download, signature, installation)
// and their translation into the program's error.

#include <string>
#include <utility>
#include <variant>

#include "app/error.hpp"

namespace tv {

enum class UpdaterErrorKind {
  InvalidManifest,    // the answer is not the JSON of a release
  ReleaseNotFound,    // the manifest address answered without a release (a non-success status)
  HttpDecode,         // the HTTP client failed while reading the answer
  Http,               // any other HTTP client error
  UnsupportedOs,
  UnsupportedArch,
  TargetNotFound,     // the release has no entry for this platform
  TargetsNotFound,    // none of the fallback platforms either
  InsecureTransport,  // the endpoint does not use https
  DownloadFailed,     // a download answered with a message (a non-success status)
  SignatureVerify,
  SignatureDecode,    // the signature's encoding cannot be decoded
  SignatureText,      // the decoded signature is not readable as a signature file
  SignatureOtherVersion,
  SignatureNoVersion,
  AuthCancelled,      // the administrator authentication of an installer was cancelled or failed
  Cancelled,          // the download was stopped by its cancel flag
  Other,              // file system, parsing, installer and every other failure
};

struct UpdaterError {
  UpdaterErrorKind kind = UpdaterErrorKind::Other;
  std::string text;
  bool unavailable = false;  // Http: a connect failure or a time-out
};

// update_error: the program's error for an updater error.
AppError update_error(const UpdaterError& e);

// The transport rule of the account service's client: connect failures and time-outs are
// `serviceUnavailable`, every other transport error `network`.
AppError transport_error(const std::string& text, bool unavailable);

template <class T>
class [[nodiscard]] UpdaterResult {
 public:
  UpdaterResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}        // NOLINT
  UpdaterResult(UpdaterError e) : v_(std::in_place_index<1>, std::move(e)) {}     // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }
  const UpdaterError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, UpdaterError> v_;
};

struct Done {};

}  // namespace tv
