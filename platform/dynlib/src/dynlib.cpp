/*
 * Turns a library name into a Linux file name, tries it in an ordered list of folders, then falls
 * back to the system search, and keeps the handle in a move-only owner. Both load() and symbol()
 * set or clear one error text per thread, so lastError() must be read on the same thread before
 * the next such call.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace tunedeck::dynlib {

namespace {

thread_local std::string tLastError;

// Internal linkage: its address is this module's own copy even when several libraries
// link this layer, so moduleDirectory() names the library that asks.
const char kAnchor = 0;

// dlerror() clears its message when read, so callers empty it before an operation and read it once
// after a failure.
std::string dlErrorText() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

// Six characters is the shortest match, "lib.so"; the ".so." search accepts versioned names such
// as "libfoo.so.1".
bool isLinuxLibraryName(std::string_view n) {
    if (n.size() < 6 || n.substr(0, 3) != "lib") return false;
    if (n.size() >= 3 && n.substr(n.size() - 3) == ".so") return true;
    return n.find(".so.") != std::string_view::npos;
}

std::vector<std::filesystem::path> envFolders() {
    std::vector<std::filesystem::path> out;
    const char* v = secure_getenv("TUNEDECK_LIBRARY_PATH");
    if (!v) return out;
    std::string_view s(v);
    // ":/a::/b" yields "/a" and "/b".
    while (!s.empty()) {
        auto colon = s.find(':');
        auto part = s.substr(0, colon);
        if (!part.empty()) out.emplace_back(std::string(part));
        if (colon == std::string_view::npos) break;
        s.remove_prefix(colon + 1);
    }
    return out;
}

} // namespace

std::string libraryFileName(std::string_view name) {
    if (name.empty()) return {};
    if (isLinuxLibraryName(name)) return std::string(name);
    // Only the last extension goes: "A.B.DLL" becomes "liba.b.so".
    auto dot = name.rfind('.');
    std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
    std::string out = "lib";
    for (char c : base) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    out += ".so";
    return out;
}

std::filesystem::path directoryOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
    std::error_code ec;
    std::filesystem::path p(info.dli_fname);
    // The executable may be named by a relative path or through a link; use its real folder.
    auto real = std::filesystem::weakly_canonical(p, ec);
    return (ec ? p : real).parent_path();
}

std::filesystem::path moduleDirectory() { return directoryOf(&kAnchor); }

std::string lastError() { return tLastError; }

// The source's handle is nulled so that its destructor does not close the library a second time.
Library::Library(Library&& o) noexcept
    : handle_(o.handle_), original_(std::move(o.original_)), path_(std::move(o.path_)) {
    o.handle_ = nullptr;
}

Library& Library::operator=(Library&& o) noexcept {
    // Without this test, self-assignment would close the library and then keep its dead handle.
    if (this != &o) {
        free();
        handle_ = o.handle_;
        original_ = std::move(o.original_);
        path_ = std::move(o.path_);
        o.handle_ = nullptr;
    }
    return *this;
}

Library Library::load(std::string_view originalName, std::optional<std::filesystem::path> besideDir) {
    Library lib;
    lib.original_ = std::string(originalName);
    std::string quoted = "\"" + lib.original_ + "\"";
    if (originalName.empty()) {
        tLastError = "cannot load a library without a name";
        return lib;
    }
    // A slash would also make dlopen() take the name as a path and skip the system search.
    if (originalName.find_first_of("/\\") != std::string_view::npos) {
        tLastError = "cannot load " + quoted + ": a library name must not name a folder";
        return lib;
    }
    const std::string file = libraryFileName(originalName);

    std::vector<std::filesystem::path> folders;
    // No value means the module's own folder; an empty path means no first folder at all.
    std::filesystem::path beside = besideDir ? *besideDir : moduleDirectory();
    if (!beside.empty()) folders.push_back(beside);
    for (auto& f : envFolders()) folders.push_back(f);

    std::string searched;
    for (const auto& folder : folders) {
        auto candidate = folder / file;
        if (!searched.empty()) searched += ", ";
        searched += folder.string();
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec)) continue;
        dlerror();
        // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
        // keeps the library's symbols out of the lookup for libraries loaded later.
        void* h = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            tLastError = "cannot load " + quoted + " from " + candidate.string() + ": " + dlErrorText();
            return lib;
        }
        lib.handle_ = h;
        lib.path_ = candidate;
        tLastError.clear();
        return lib;
    }

    dlerror();
    // The bare file name has no slash, which is what makes dlopen() use its normal search.
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        tLastError = "cannot load " + quoted + " (" + file + "): not found in " +
                     (searched.empty() ? std::string("no folder") : searched) +
                     " nor by the system search: " + dlErrorText();
        return lib;
    }
    lib.handle_ = h;
    // Name the file the system search found.
    struct link_map* map = nullptr;
    if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        lib.path_ = map->l_name;
    else
        lib.path_ = file;
    tLastError.clear();
    return lib;
}

void* Library::symbol(const std::string& name) const {
    if (!handle_) {
        tLastError = "cannot find entry point \"" + name + "\": library not loaded";
        return nullptr;
    }
    dlerror();
    void* p = dlsym(handle_, name.c_str());
    // A symbol whose address is null counts as missing too.
    if (!p) {
        tLastError = "entry point \"" + name + "\" not found in \"" + original_ + "\" (" +
                     path_.string() + ")";
        return nullptr;
    }
    tLastError.clear();
    return p;
}

// Calling it again does nothing, as the handle is null by then. The name and path stay readable,
// but pointers from symbol() must not be used once the library is unloaded.
void Library::free() {
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

} // namespace tunedeck::dynlib
