/*
 * Maps each updater failure to the smaller set of error codes the rest of the program reports, so
 * callers can tell a server problem, an unsupported platform, a bad signature and a cancellation
 * apart.
 */
#include "update/updater_error.hpp"

namespace tv {

AppError transport_error(const std::string& text, bool unavailable) {
  return AppError::text(unavailable ? ErrorCode::ServiceUnavailable : ErrorCode::Network, text);
}

AppError update_error(const UpdaterError& e) {
  using K = UpdaterErrorKind;
  // Groups with a fixed message drop e.text; the others pass it on as the detail. The switch has
  // no default label, so a compiler can warn when a new kind is left out.
  switch (e.kind) {
    case K::InvalidManifest:
    case K::ReleaseNotFound:
    case K::HttpDecode:
      return AppError::text(ErrorCode::ServiceUnavailable, "the server has no valid update manifest");
    case K::Http:
      return transport_error(e.text, e.unavailable);
    case K::UnsupportedOs:
    case K::UnsupportedArch:
    case K::TargetNotFound:
    case K::TargetsNotFound:
      return AppError::text(ErrorCode::NotSupported, "installing this update automatically");
    case K::InsecureTransport:
      return AppError::text(ErrorCode::NotSupported, "updating from a plain http server");
    case K::DownloadFailed:
      return AppError::text(ErrorCode::Network, e.text);
    case K::SignatureVerify:
    case K::SignatureDecode:
    case K::SignatureText:
    case K::SignatureOtherVersion:
    case K::SignatureNoVersion:
      return AppError::text(ErrorCode::UpdateSignature, e.text);
    case K::AuthCancelled:
    case K::Cancelled:
      return AppError::cancelled();
    case K::Other:
      return AppError::text(ErrorCode::UpdateFailed, e.text);
  }
  // Reached when kind holds a value outside the enumerators; it is then reported like Other.
  return AppError::text(ErrorCode::UpdateFailed, e.text);
}

}  // namespace tv
