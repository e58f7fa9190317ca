// The card library over the card interface library's exports (libvlmc32.so). Codes pass
// through unchanged: the routing gives the card library's own codes their meaning.
#include "vqapi/card_library.h"

#include "vlmc32.h"

namespace tunedeck::vqapi {

namespace {

// The exports take signed sizes and codes; the device API keeps them unsigned.
struct Err {
    // Keeps a reference to the caller's variable, which must outlive this object. Here it is a
    // local in each wrapper, bound to that wrapper's error parameter.
    explicit Err(uint32_t& out) : out_(out) {}
    // Runs when the wrapper returns, after the export in the return expression has finished, so it
    // copies the final code. It writes on success too: 0 if the export left the value alone. A
    // code of -1 arrives as 0xFFFFFFFF.
    ~Err() { out_ = static_cast<uint32_t>(value); }
    // A copy would write the same caller's variable a second time from its own value, so copying
    // is ruled out.
    Err(const Err&) = delete;
    Err& operator=(const Err&) = delete;
    // Lets a wrapper pass &e where an export wants an int pointer. It also means that & never
    // yields the address of the Err object itself.
    int* operator&() { return &value; }
    int value = 0;

private:
    uint32_t& out_;
};

// Any nonzero result counts as success, not just 1.
bool done(VLMC_BOOL ok) { return ok != 0; }

// A text call: the caller's size goes in, the reply's length comes out.
template <typename F>
bool textCall(uint32_t& error, char* reply, uint32_t& replySize, F call) {
    // One variable serves both directions: the export reads the buffer size from it and leaves the
    // reply length in it. The error code and length are handed back whether or not the call
    // succeeded.
    int size = static_cast<int>(replySize);
    int err = 0;
    bool ok = done(call(&err, reply, &size));
    error = static_cast<uint32_t>(err);
    // A negative length would turn into a huge unsigned number (-1 into 4294967295), and a caller
    // could then read far past its buffer.
    replySize = size < 0 ? 0 : static_cast<uint32_t>(size);
    return ok;
}

} // namespace

// All three outputs are written even on failure. The handle starts as the invalid one, so if the
// export does not set it, control becomes 0xFFFFFFFF. A negative card count is reported as 0.
bool VlmcCardLibrary::open(uint32_t& control, uint32_t& error, uint32_t& count) {
    VLMC_HANDLE handle = VLMC_INVALID_HANDLE_VALUE;
    int err = 0, n = 0;
    bool ok = done(VqiVlmcOpen(&handle, &err, &n));
    control = static_cast<uint32_t>(handle);
    error = static_cast<uint32_t>(err);
    count = n < 0 ? 0 : static_cast<uint32_t>(n);
    return ok;
}

// The step through int32_t restores the sign: 0xFFFFFFFF becomes -1, whereas a direct cast to a
// wider handle type would give 4294967295.
bool VlmcCardLibrary::close(uint32_t control, uint32_t& error) {
    Err e(error);
    // The handle went through 32 bits; the invalid handle (-1) comes back as itself.
    return done(VqiVlmcClose(static_cast<VLMC_HANDLE>(static_cast<int32_t>(control)), &e));
}

// The export has no error output, so a false result carries no reason.
bool VlmcCardLibrary::isAdapterActive(int card) { return VqiVlmcIsAdapterActive(card) != 0; }

bool VlmcCardLibrary::registerWindow(int card, uint32_t window, uint32_t& error) {
    Err e(error);
    return done(VqiVlmcRegister(card, window, &e));
}

bool VlmcCardLibrary::unregisterWindow(int card, uint32_t& error) {
    Err e(error);
    return done(VqiVlmcUnregister(card, &e));
}

// The lambda supplies the arguments particular to this export, while textCall owns the error,
// reply and size. The captures are by reference, which is fine because the call runs before this
// method returns.
bool VlmcCardLibrary::executeCmd(int card, uint32_t& error, uint32_t flags, uint32_t timeout,
                                 const char* command, char* reply, uint32_t& replySize) {
    return textCall(error, reply, replySize, [&](int* e, char* r, int* s) {
        return VqiVlmcExecuteCmd(card, e, flags, timeout, command, r, s);
    });
}

// Here the command goes with a file on the host, named by hostFile; the command's reply still
// comes back through the reply buffer as in executeCmd.
bool VlmcCardLibrary::getFile(int card, uint32_t& error, uint32_t timeout, const char* hostFile,
                              const char* command, char* reply, uint32_t& replySize) {
    return textCall(error, reply, replySize, [&](int* e, char* r, int* s) {
        return VqiVlmcGetFile(card, e, timeout, hostFile, command, r, s);
    });
}

bool VlmcCardLibrary::putFile(int card, uint32_t& error, uint32_t timeout, const char* hostFile,
                              const char* command, char* reply, uint32_t& replySize) {
    return textCall(error, reply, replySize, [&](int* e, char* r, int* s) {
        return VqiVlmcPutFile(card, e, timeout, hostFile, command, r, s);
    });
}

bool VlmcCardLibrary::reset(int card, uint32_t& error) {
    Err e(error);
    return done(VqiVlmcReset(card, &e));
}

// Outputs are written only on success, so after a failure the caller's variables keep their old
// values. The text is the export's own pointer, not a copy, so it must be used before
// releaseErrorBuffer is called for the handle. The length is passed separately, with a negative
// one reported as 0.
bool VlmcCardLibrary::getErrorBuffer(uint32_t handle, int& adapterIndex, const char*& text,
                                     uint32_t& length, char& type) {
    int index = 0, len = 0;
    char* t = nullptr;
    char ty = 0;
    if (!done(VqiVlmcGetErrorBuffer(handle, &index, &t, &len, &ty))) return false;
    adapterIndex = index;
    text = t;
    length = len < 0 ? 0 : static_cast<uint32_t>(len);
    type = ty;
    return true;
}

bool VlmcCardLibrary::releaseErrorBuffer(uint32_t handle) { return done(VqiVlmcReleaseErrorBuffer(handle)); }

bool VlmcCardLibrary::setVin(int card, uint32_t& error, uint32_t value) {
    Err e(error);
    return done(VqiVlmcSetVin(card, &e, value));
}

// The value already has the type the export wants, so its address goes straight through; only the
// error code needs converting.
bool VlmcCardLibrary::getVin(int card, uint32_t& error, uint32_t& value) {
    Err e(error);
    return done(VqiVlmcGetVin(card, &e, &value));
}

bool VlmcCardLibrary::getVout(int card, uint32_t& error, uint32_t& value) {
    Err e(error);
    return done(VqiVlmcGetVout(card, &e, &value));
}

bool VlmcCardLibrary::getDout(int card, uint32_t& error, uint32_t& value) {
    Err e(error);
    return done(VqiVlmcGetDout(card, &e, &value));
}

bool VlmcCardLibrary::getDin(int card, uint32_t& error, uint32_t& value) {
    Err e(error);
    return done(VqiVlmcGetDin(card, &e, &value));
}

// The index and the pointer are passed on unchecked, so range and null handling are left to the
// export.
bool VlmcCardLibrary::getMcDouble(int card, uint32_t& error, int index, double* value) {
    Err e(error);
    return done(VqiVlmcGetMcDouble(card, &e, index, value));
}

bool VlmcCardLibrary::getMcInteger(int card, uint32_t& error, int index, int32_t* value) {
    Err e(error);
    return done(VqiVlmcGetMcInteger(card, &e, index, value));
}

bool VlmcCardLibrary::setHostInteger(int card, uint32_t& error, int index, int32_t value) {
    Err e(error);
    return done(VqiVlmcSetHostInteger(card, &e, index, value));
}

bool VlmcCardLibrary::getHostInteger(int card, uint32_t& error, int index, int32_t* value) {
    Err e(error);
    return done(VqiVlmcGetHostInteger(card, &e, index, value));
}

bool VlmcCardLibrary::setHostDouble(int card, uint32_t& error, int index, double value) {
    Err e(error);
    return done(VqiVlmcSetHostDouble(card, &e, index, value));
}

bool VlmcCardLibrary::getHostDouble(int card, uint32_t& error, int index, double* value) {
    Err e(error);
    return done(VqiVlmcGetHostDouble(card, &e, index, value));
}

// Signed and unsigned forms of one integer type may alias each other in C++, so writing the status
// through the cast pointer is well defined.
bool VlmcCardLibrary::getAxisData(int card, uint32_t& error, int axis, double* positionFeedback,
                                  double* velocityFeedback, int16_t* status) {
    Err e(error);
    // The status word is the same 16 bits either way.
    return done(VqiVlmcGetAxisData(card, &e, axis, positionFeedback, velocityFeedback,
                                   reinterpret_cast<uint16_t*>(status)));
}

} // namespace tunedeck::vqapi
