// The card's fast-data area for card controllers, forwarded to the card library with the
// controller's card number.
#include "internal.h"

#include <cstring>

using namespace tunedeck::vqapi;

namespace {

// Steps shared by every member: context, controller, product type 3, comm type 4.
template <class Call>
VQApiErrorCode withCard(VQHANDLE controller, Call call) {
    // currentContext() drops the context-list lock before returning, so a slow card call does not
    // hold up other threads there. The shared pointers ctx and c keep both objects alive until the
    // call ends.
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    auto c = findDevice(*ctx, controller);
    // A handle from an earlier context fails here too, because findDevice also compares the
    // device's context with the current one.
    if (!c) return VQ_ERROR_PARAMETER;
    if (c->productType != VQ_PRODUCT_CONTROLLER) return VQ_ERROR_INVALID_PRODUCT;
    // The product type is tested first, so a device that is no controller gets the invalid-product
    // error whatever its comm type, while a controller on another link gets not-implemented.
    if (c->commType != VQ_COMM_CARD || c->productClass != VQ_CLASS_CONTROLLER)
        return VQ_ERROR_NOT_IMPLEMENTED;
    uint32_t error = 0;
    return call(*ctx->card, static_cast<int>(c->cardNumber), error) ? VQ_SUCCESS : error;
}

// Keeps the low 16 bits and reads them as signed: 65537 becomes 1, and 65535 becomes -1.
int low16(int32_t v) { return static_cast<int16_t>(v & 0xFFFF); }

// The four word reads: the value is stored only when the card answered.
using WordGetter = bool (CardLibrary::*)(int, uint32_t&, uint32_t&);
VQApiErrorCode getWord(VQHANDLE c, WordGetter get, uint32_t* value) {
    return withCard(c, [&](CardLibrary& l, int card, uint32_t& e) {
        uint32_t v = 0;
        // The card writes to a local, so a failed read leaves the caller's word untouched. With a
        // null value the card is still asked and the result code still tells whether it answered.
        bool ok = (l.*get)(card, e, v);
        if (ok && value) *value = v;
        return ok;
    });
}

} // namespace

extern "C" {

VQApiErrorCode VQMCSetVin(VQHANDLE c, uint32_t value) {
    return withCard(c, [&](CardLibrary& l, int card, uint32_t& e) { return l.setVin(card, e, value); });
}
VQApiErrorCode VQMCGetVin(VQHANDLE c, uint32_t* value) {
    return getWord(c, &CardLibrary::getVin, value);
}
VQApiErrorCode VQMCGetVout(VQHANDLE c, uint32_t* value) {
    return getWord(c, &CardLibrary::getVout, value);
}
VQApiErrorCode VQMCGetDin(VQHANDLE c, uint32_t* value) {
    return getWord(c, &CardLibrary::getDin, value);
}
VQApiErrorCode VQMCGetDout(VQHANDLE c, uint32_t* value) {
    return getWord(c, &CardLibrary::getDout, value);
}
VQApiErrorCode VQMCGetMCDouble(VQHANDLE c, int32_t index, double* value) {
    return withCard(c, [&](CardLibrary& l, int card, uint32_t& e) {
        // Unlike the word reads, the caller's pointer goes straight to the card library, which
        // decides what it holds after a failure.
        return l.getMcDouble(card, e, low16(index), value);
    });
}
VQApiErrorCode VQMCGetMCInteger(VQHANDLE c, int32_t index, int32_t* value) {
    return withCard(c, [&](CardLibrary& l, int card, uint32_t& e) {
        return l.getMcInteger(card, e, low16(index), value);
    });
}
VQApiErrorCode VQMCSetHostInteger(VQHANDLE c, int32_t index, int32_t value) {
    return withCard(c, [&](CardLibrary& l, int card, uint32_t& e) {
        // Only the index is cut to 16 bits; the value passes at full width.
        return l.setHostInteger(card, e, low16(index), value);
    });
}
VQApiErrorCode VQMCGetHostInteger(VQHANDLE c, int32_t index, int32_t* value) {
    return withCard(c, [&](CardLibrary& l, int card, uint32_t& e) {
        return l.getHostInteger(card, e, low16(index), value);
    });
}
VQApiErrorCode VQMCSetHostDouble(VQHANDLE c, int32_t index, double value) {
    return withCard(c, [&](CardLibrary& l, int card, uint32_t& e) {
        return l.setHostDouble(card, e, low16(index), value);
    });
}
VQApiErrorCode VQMCGetHostDouble(VQHANDLE c, int32_t index, double* value) {
    return withCard(c, [&](CardLibrary& l, int card, uint32_t& e) {
        return l.getHostDouble(card, e, low16(index), value);
    });
}
VQApiErrorCode VQMCGetAxisData(VQHANDLE c, int32_t axis, double* positionFeedback,
                               double* velocityFeedback, int16_t* status) {
    return withCard(c, [&](CardLibrary& l, int card, uint32_t& e) {
        return l.getAxisData(card, e, low16(axis), positionFeedback, velocityFeedback, status);
    });
}

#if !VQAPI_WIN95
VQApiErrorCode VQMCSendPipeModeData(VQHANDLE controller, const double* values, int32_t count) {
    // The switch-input word comes from the 13th value, so fewer than 13 cannot be sent.
    if (!values) return VQ_ERROR_PARAMETER;
    // Host doubles are numbered from 1 here: values[0] goes to index 1 and values[12] to index 13.
    for (int32_t i = 0; i < count; ++i) VQMCSetHostDouble(controller, i + 1, values[i]);
    uint32_t w = 0;
    // This copies raw bits and converts no number: a 13th value of 5.0 has a zero low half and
    // would send 0, so the caller must place the word's bits there.
    std::memcpy(&w, &values[12], sizeof w); // the low-order half of the double
    return VQMCSetVin(controller, w);
}
#endif

VQApiErrorCode VQMCGetNumControllers(int16_t* count) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!count) return VQ_ERROR_PARAMETER;
    // The result is how many cards are active, not the highest card number: with cards 1 and 3
    // active it is 2.
    int16_t n = 0;
    // The Windows 95 card library does not tell which cards are there: none are counted.
    for (int card = 1; card <= 4 && !kWin95Build; ++card)
        if (ctx->card->isAdapterActive(card)) ++n;
    *count = n;
    return VQ_SUCCESS;
}

} // extern "C"
