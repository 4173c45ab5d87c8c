#include "host/testhost/plugin_scan.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>
#include <system_error>

namespace testhost {

namespace fs = std::filesystem;

namespace {

// The architecture folder of a Linux x86-64 bundle.
constexpr const char* kArchitectureFolder = "Linux-x86-64";
constexpr const char* kBundleSuffix = ".ofx.bundle";
constexpr const char* kDefaultPluginFolder = "/usr/OFX/Plugins";

bool ends_with(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string bundle_binary(const fs::path& bundle)
{
    std::string name = bundle.filename().string();
    name.resize(name.size() - std::string(".bundle").size());  // "<Name>.ofx"
    const fs::path binary = bundle / "Contents" / kArchitectureFolder / name;
    std::error_code ec;
    return fs::is_regular_file(binary, ec) ? binary.string() : std::string();
}

// A folder as the system knows it, whatever path reached it.
using FolderId = std::pair<dev_t, ino_t>;

bool folder_id(const fs::path& dir, FolderId& id)
{
    struct stat info;
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    id = FolderId(info.st_dev, info.st_ino);
    return true;
}

// Each folder (and bundle) is visited once, by device and inode: symbolic links may lead back
// into the tree, even several times over, which a path-based walk would follow exponentially.
// Entries are taken in name order, so the path under which a linked bundle is found does not
// depend on the order the system lists a folder in.
void scan(const fs::path& dir, std::set<FolderId>& visited, std::vector<std::string>& found)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '@' && it->is_directory(ec))
            entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
        FolderId id;
        if (!folder_id(p, id) || !visited.insert(id).second)
            continue;
        if (ends_with(p.filename().string(), kBundleSuffix)) {
            const std::string binary = bundle_binary(p);
            if (!binary.empty())
                found.push_back(binary);
        } else {
            scan(p, visited, found);
        }
    }
}

}  // namespace

std::string binary_path_for(const std::string& path)
{
    std::error_code ec;
    fs::path p(path);
    while (!p.empty() && p.filename().empty())  // trailing "/"
        p = p.parent_path();
    if (fs::is_directory(p, ec) && ends_with(p.filename().string(), kBundleSuffix))
        return bundle_binary(p);
    if (fs::is_regular_file(p, ec) && ends_with(p.string(), ".ofx"))
        return p.string();
    return std::string();
}

std::string bundle_path_of(const std::string& binary_path)
{
    const fs::path bundle = fs::path(binary_path).parent_path().parent_path().parent_path();
    return ends_with(bundle.filename().string(), kBundleSuffix) ? bundle.string() : std::string();
}

std::vector<std::string> find_plugin_binaries(const std::string& directory)
{
    std::vector<std::string> found;
    std::error_code ec;
    if (ends_with(fs::path(directory).filename().string(), kBundleSuffix)) {
        const std::string binary = binary_path_for(directory);
        if (!binary.empty())
            found.push_back(binary);
    } else if (fs::is_directory(directory, ec)) {
        std::set<FolderId> visited;
        FolderId top;
        if (folder_id(directory, top))
            visited.insert(top);
        scan(directory, visited, found);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> plugin_search_path()
{
    std::vector<std::string> dirs;
    if (const char* env = std::getenv("OFX_PLUGIN_PATH")) {
        std::string current;
        for (const char* c = env;; ++c) {
            if (*c == ':' || *c == ';' || *c == '\0') {
                if (!current.empty())
                    dirs.push_back(current);
                current.clear();
                if (*c == '\0')
                    break;
            } else {
                current += *c;
            }
        }
    }
    dirs.push_back(kDefaultPluginFolder);
    return dirs;
}

}  // namespace testhost
