#include "update/settings.hpp"

#include <cstring>

namespace tv {
namespace {

// The marker a packaging step may rewrite in the executable: the prefix, then the format's name,
// NUL-padded to the fixed size of the array.
#define TV_BUNDLE_MARKER_PREFIX "TESSIVAR-BUNDLE-KIND:"
extern "C" {
[[gnu::used]] volatile const char tessivar_bundle_marker[48] = TV_BUNDLE_MARKER_PREFIX TV_BUNDLE_KIND;
}

}  // namespace

std::string_view installer_name(BundleKind kind) {
  switch (kind) {
    case BundleKind::Nsis: return "nsis";
    case BundleKind::Msi: return "msi";
    case BundleKind::App: return "app";
    case BundleKind::AppImage: return "appimage";
    case BundleKind::Deb: return "deb";
    case BundleKind::Rpm: return "rpm";
    case BundleKind::None: return "";
  }
  return "";
}

BundleKind bundle_kind_from_marker(std::string_view marker) {
  constexpr std::string_view prefix = TV_BUNDLE_MARKER_PREFIX;
  if (!marker.starts_with(prefix)) return BundleKind::None;
  marker.remove_prefix(prefix.size());
  for (BundleKind k : {BundleKind::Deb, BundleKind::Rpm, BundleKind::AppImage, BundleKind::Msi, BundleKind::Nsis,
                       BundleKind::App}) {
    if (marker == installer_name(k)) return k;
  }
  return BundleKind::None;
}

BundleKind build_bundle_kind() {
  // Read byte by byte through the volatile array, so a marker patched in the file is what counts.
  char copy[sizeof tessivar_bundle_marker + 1] = {0};
  for (std::size_t i = 0; i < sizeof tessivar_bundle_marker; ++i) copy[i] = tessivar_bundle_marker[i];
  return bundle_kind_from_marker(std::string_view(copy, std::strlen(copy)));
}

std::string built_in_update_pubkey() { return TV_UPDATE_PUBKEY; }

}  // namespace tv
