#pragma once
// What this build tells the updater: the packaging format it was made for and the public key
// that update packages are checked against.

#include <string>
#include <string_view>

namespace tv {

enum class BundleKind { None, Deb, Rpm, AppImage, Msi, Nsis, App };

// The installer name of a packaging format ("appimage", "deb", ...); empty for none.
std::string_view installer_name(BundleKind kind);
// The format named by a marker text; none for anything unknown.
BundleKind bundle_kind_from_marker(std::string_view marker);
// The format recorded in this executable's marker.
BundleKind build_bundle_kind();
// The built-in public key (base64 of a two-line minisign public-key file).
std::string built_in_update_pubkey();

}  // namespace tv
