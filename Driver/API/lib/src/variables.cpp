// The product-table libraries: loading by name on first use, entry points by name, and the
// twelve variable exports that hand drive and controller variables to them.
#include "internal.h"

#include "platform/vbrt.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tunedeck::vqapi {

namespace {

// Indexed by a device's product type. Entry 0 stands for this library itself and entry 4 has no
// file; loadProductDll returns before it would use either name. Types 1 and 2 name the same file
// but have separate slots in the context, so each is loaded and initialised on its own.
const char* const kLibraryNames[5] = {"VQAPI32.DLL", "VQVLTB32.DLL", "VQVLTB32.DLL",
                                      "VQMCTB32.DLL", nullptr};

// Guards productDir, which is shared by the whole process and not tied to one context.
std::mutex dirMutex;
std::optional<std::filesystem::path> productDir;

// Returns a copy, so the lock is already released when the library is loaded. Without an override
// the product tables are looked for beside the module that contains VQInitialize, whatever the
// current directory is.
std::filesystem::path searchDirectory() {
    std::lock_guard g(dirMutex);
    if (productDir) return *productDir;
    return dynlib::directoryOf(reinterpret_cast<const void*>(&VQInitialize));
}

} // namespace

// Affects later loads only: a library already held by a context stays until releaseProductDlls.
// Passing nullopt goes back to the directory of this module.
void setProductTableDirectory(std::optional<std::filesystem::path> dir) {
    std::lock_guard g(dirMutex);
    productDir = std::move(dir);
}

// Safe to repeat for the same index, since a loaded slot returns at once and its table is not
// initialised again. Index 4 passes the range check but has no library, so it gets its own error
// code, distinct from that for an index outside 0 to 4. A failed load leaves the slot as it was,
// and the next call tries again.
uint32_t loadProductDll(Context& ctx, int index) {
    if (index < 0 || index > 4) return VQ_ERROR_PARAMETER;
    if (index == 0) return VQ_SUCCESS; // this library: its text table is built in
    if (ctx.productLibs[index].loaded()) return VQ_SUCCESS;
    if (index == 4) return VQ_ERROR_INVALID_PRODUCT;
    auto lib = dynlib::Library::load(kLibraryNames[index], searchDirectory());
    if (!lib.loaded()) return VQ_ERROR_MEMORY_ALLOC;
    ctx.productLibs[index] = std::move(lib);
    // Runs once per load, before any other entry point of the library is handed out. The entry
    // point is optional, and its return code does not change the result here.
    if (auto init = ctx.productLibs[index].entry<VQApiErrorCode()>("VQIPInitializeTable")) init();
    return VQ_SUCCESS;
}

// Null covers three cases: the library did not load, the index is 0, which has no library to
// search, or the name is not exported. Callers cannot tell them apart.
void* getProductProc(Context& ctx, int index, const char* name) {
    if (loadProductDll(ctx, index) != 0 || index == 0) return nullptr;
    return ctx.productLibs[index].symbol(name);
}

// Entry points obtained earlier from these libraries must not be called after this, because their
// code may be unmapped.
void releaseProductDlls(Context& ctx) {
    for (auto& lib : ctx.productLibs) lib.free();
}

namespace {

enum class Road { Drive, Controller };

// Resolves the library index: the device's own product type, or that of its controller.
// 0 with the index set, or an error code.
uint32_t libraryIndex(Context& ctx, uint32_t device, Road road, int& index) {
    // An unknown device is a parameter error on both roads, checked before its controller is
    // looked up.
    auto d = findDevice(ctx, device);
    if (!d) return VQ_ERROR_PARAMETER;
    if (road == Road::Drive) {
        index = d->productType;
        return 0;
    }
    // Zero means that the device has no controller, so it is not looked up. Only the library is
    // chosen by the controller: the callers still pass the original device handle to the entry
    // point.
    uint32_t c = VQGetAxisController(device);
    auto cd = c ? findDevice(ctx, c) : nullptr;
    if (!cd) return VQ_ERROR_NO_CONTROLLER;
    index = cd->productType;
    return 0;
}

// The cast cannot check the signature, so Fn must match what the library exports under that name.
// The library is loaded here if this is its first use.
template <class Fn>
Fn* proc(Context& ctx, int index, const char* name) {
    if (index < 0 || index > 4) return nullptr;
    return reinterpret_cast<Fn*>(getProductProc(ctx, index, name));
}

using GetString = VQApiErrorCode(VQCONTEXT, VQHANDLE, const char*, char*, int32_t);
using SetString = VQApiErrorCode(VQCONTEXT, VQHANDLE, const char*, const char*);

// Text to number as the C library reads it in the "C" locale: leading blanks, sign, digits,
// point, exponent; no number gives 0. The host program's locale (a desktop's decimal comma)
// must not turn a controller's "2.40" into 2.
double textToDouble(const char* text) { return vbrt::CNumber(text); }

// Nearest whole number (halves away from zero), held inside the 32-bit range.
int32_t roundToLong(double v) {
    // NaN has to be caught first, because it fails both comparisons below and would reach lround,
    // whose result for it is unspecified.
    if (std::isnan(v)) return 0;
    // Limits are tested before the conversion, since a value outside the range has no defined
    // result there: 3e9 gives INT32_MAX. Inside the range 2.5 gives 3 and -2.5 gives -3.
    if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(std::lround(v));
}

// Prefers the library's own numeric entry point and falls back to reading the variable as text. If
// the library cannot be loaded, both lookups give null and the caller sees
// VQ_ERROR_PRODUCT_FUNCTION, not the load error.
uint32_t getLong(VQHANDLE device, const char* name, int32_t* value, Road road) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!device || !name || !*name || !value) return VQ_ERROR_PARAMETER;
    int index = 0;
    if (uint32_t e = libraryIndex(*ctx, device, road, index)) return e;
    if (auto f = proc<VQApiErrorCode(VQCONTEXT, VQHANDLE, const char*, int32_t*)>(
            *ctx, index, "VQIPVariableGetLongValue"))
        return f(ctx->handle, device, name, value);
    if (auto f = proc<GetString>(*ctx, index, "VQIPVariableGetStringValue")) {
        // The library is told 256 bytes, and the extra byte at index 256 holds a terminator even
        // if all 256 are filled with text.
        char text[257] = {};
        uint32_t r = f(ctx->handle, device, name, text, 256);
        text[256] = 0;
        // The caller's value is written only on success. A reply of "2.5" becomes 3, and a reply
        // without a number becomes 0 with a success code.
        if (r == 0) *value = roundToLong(textToDouble(text));
        return r;
    }
    return VQ_ERROR_PRODUCT_FUNCTION;
}

// Same order of attempts as getLong, but the text fallback keeps the fraction: "2.40" gives 2.4.
uint32_t getDouble(VQHANDLE device, const char* name, double* value, Road road) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!device || !name || !*name || !value) return VQ_ERROR_PARAMETER;
    int index = 0;
    if (uint32_t e = libraryIndex(*ctx, device, road, index)) return e;
    if (auto f = proc<VQApiErrorCode(VQCONTEXT, VQHANDLE, const char*, double*)>(
            *ctx, index, "VQIPVariableGetDblValue"))
        return f(ctx->handle, device, name, value);
    if (auto f = proc<GetString>(*ctx, index, "VQIPVariableGetStringValue")) {
        char text[257] = {};
        uint32_t r = f(ctx->handle, device, name, text, 256);
        text[256] = 0;
        if (r == 0) *value = textToDouble(text);
        return r;
    }
    return VQ_ERROR_PRODUCT_FUNCTION;
}

// There is no numeric fallback here: a library without the string entry point gives
// VQ_ERROR_PRODUCT_FUNCTION. A length of zero or less is refused first, which keeps the index len
// - 1 below valid.
uint32_t getString(VQHANDLE device, const char* name, char* buffer, int32_t len, Road road) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!device || !name || !*name || !buffer || len <= 0) return VQ_ERROR_PARAMETER;
    int index = 0;
    if (uint32_t e = libraryIndex(*ctx, device, road, index)) return e;
    auto f = proc<GetString>(*ctx, index, "VQIPVariableGetStringValue");
    if (!f) return VQ_ERROR_PRODUCT_FUNCTION;
    uint32_t r = f(ctx->handle, device, name, buffer, len);
    buffer[len - 1] = 0; // whatever the library wrote, the caller gets a terminated text
    return r;
}

// Last step of the string setters and of the numeric setters' fallback. It checks no arguments, so
// callers must have validated the device, name and text and resolved the index.
uint32_t setString(Context& ctx, VQHANDLE device, int index, const char* name, const char* text) {
    auto f = proc<SetString>(ctx, index, "VQIPVariableSetStringValue");
    if (!f) return VQ_ERROR_PRODUCT_FUNCTION;
    return f(ctx.handle, device, name, text);
}

uint32_t setLong(VQHANDLE device, const char* name, int32_t value, Road road) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!device || !name || !*name) return VQ_ERROR_PARAMETER;
    int index = 0;
    if (uint32_t e = libraryIndex(*ctx, device, road, index)) return e;
    if (auto f = proc<VQApiErrorCode(VQCONTEXT, VQHANDLE, const char*, int32_t)>(
            *ctx, index, "VQIPVariableSetLongValue"))
        return f(ctx->handle, device, name, value);
    // Ample room: the longest value, -2147483648, takes 11 characters and the terminator.
    char text[100];
    std::snprintf(text, sizeof text, "%d", value);
    return setString(*ctx, device, index, name, text);
}

uint32_t setDouble(VQHANDLE device, const char* name, double value, Road road) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!device || !name || !*name) return VQ_ERROR_PARAMETER;
    int index = 0;
    if (uint32_t e = libraryIndex(*ctx, device, road, index)) return e;
    if (auto f = proc<VQApiErrorCode(VQCONTEXT, VQHANDLE, const char*, double)>(
            *ctx, index, "VQIPVariableSetDblValue"))
        return f(ctx->handle, device, name, value);
    // The temporary string lives until the end of the full expression, so its text stays valid
    // throughout the call to setString.
    return setString(*ctx, device, index, name, vbrt::CFormat(value, 'g').c_str());
}

} // namespace

} // namespace tunedeck::vqapi

using namespace tunedeck::vqapi;

extern "C" {

// The numeric and get exports only choose the road; argument checks and context lookup happen in
// the shared helpers.
VQApiErrorCode VQVariableDriveGetLongValue(VQHANDLE d, const char* n, int32_t* v) {
    return getLong(d, n, v, Road::Drive);
}
VQApiErrorCode VQVariableControllerGetLongValue(VQHANDLE d, const char* n, int32_t* v) {
    return getLong(d, n, v, Road::Controller);
}
VQApiErrorCode VQVariableDriveGetDblValue(VQHANDLE d, const char* n, double* v) {
    return getDouble(d, n, v, Road::Drive);
}
VQApiErrorCode VQVariableControllerGetDblValue(VQHANDLE d, const char* n, double* v) {
    return getDouble(d, n, v, Road::Controller);
}
VQApiErrorCode VQVariableDriveGetStringValue(VQHANDLE d, const char* n, char* b, int32_t len) {
    return getString(d, n, b, len, Road::Drive);
}
VQApiErrorCode VQVariableControllerGetStringValue(VQHANDLE d, const char* n, char* b, int32_t len) {
    return getString(d, n, b, len, Road::Controller);
}
VQApiErrorCode VQVariableDriveSetLongValue(VQHANDLE d, const char* n, int32_t v) {
    return setLong(d, n, v, Road::Drive);
}
VQApiErrorCode VQVariableControllerSetLongValue(VQHANDLE d, const char* n, int32_t v) {
    return setLong(d, n, v, Road::Controller);
}
VQApiErrorCode VQVariableDriveSetDblValue(VQHANDLE d, const char* n, double v) {
    return setDouble(d, n, v, Road::Drive);
}
VQApiErrorCode VQVariableControllerSetDblValue(VQHANDLE d, const char* n, double v) {
    return setDouble(d, n, v, Road::Controller);
}

// An empty text is accepted and passed on unchanged; only a null pointer is refused.
VQApiErrorCode VQVariableDriveSetStringValue(VQHANDLE device, const char* name, const char* text) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!device || !name || !*name || !text) return VQ_ERROR_PARAMETER;
    int index = 0;
    if (uint32_t e = libraryIndex(*ctx, device, Road::Drive, index)) return e;
    return setString(*ctx, device, index, name, text);
}

// Unlike the drive version, this wraps the text in double quotes before sending it. Numbers that
// reach setString through setLong or setDouble stay unquoted.
VQApiErrorCode VQVariableControllerSetStringValue(VQHANDLE device, const char* name,
                                                  const char* text) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!device || !name || !*name || !text) return VQ_ERROR_PARAMETER;
    int index = 0;
    if (uint32_t e = libraryIndex(*ctx, device, Road::Controller, index)) return e;
    char quoted[512];
    // At most 509 characters are taken, which with two quotes and the terminator fill the 512
    // bytes exactly. For "abc", n is 3: the text sits at 1 to 3, the closing quote at 4 and the
    // terminator at 5.
    size_t n = strnlen(text, 509);
    quoted[0] = '"';
    std::memcpy(quoted + 1, text, n);
    quoted[n + 1] = '"';
    quoted[n + 2] = 0;
    return setString(*ctx, device, index, name, quoted);
}

} // extern "C"
