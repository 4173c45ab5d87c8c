// Finding plug-in binaries on disk the way OpenFX hosts do.
//
// A bundle is a folder named "<Name>.ofx.bundle" holding "Contents/Linux-x86-64/<Name>.ofx".
// Folders are searched recursively, following symbolic links but entering each folder once;
// any folder or bundle whose name starts with "@" is skipped.
#pragma once

#include <string>
#include <vector>

namespace testhost {

// Binary path for a bundle folder or a ".ofx" file; "" when `path` is neither (or missing).
std::string binary_path_for(const std::string& path);

// The bundle folder a binary lives in ("" when it is not inside a bundle).
std::string bundle_path_of(const std::string& binary_path);

// Every plug-in binary under `directory`, sorted by path.
std::vector<std::string> find_plugin_binaries(const std::string& directory);

// The folders of OFX_PLUGIN_PATH (":" or ";" separated) followed by /usr/OFX/Plugins.
std::vector<std::string> plugin_search_path();

}  // namespace testhost
