// The card interface library as the device API sees it.
//
// The device API reaches the motion-controller card only through these calls (the card
// interface library's exports, one method each, same arguments and results: true for
// success, false with a code in `error`). VlmcCardLibrary, over the card interface
// library's exports, is the default; tests may plug in another one with setCardLibrary().
// NoCardLibrary stands for a system without the card library: no cards, and every card call
// fails with "Device not installed" (0x800004).
//
// Threads: registerWindow/unregisterWindow and the fast-data calls come from the program
// thread; an implementation may post WM_VQ_ASYNC_MESSAGE to registered windows from its
// own threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tunedeck::vqapi {

class CardLibrary {
public:
    virtual ~CardLibrary() = default;

    virtual bool open(uint32_t& control, uint32_t& error, uint32_t& count) = 0;
    virtual bool close(uint32_t control, uint32_t& error) = 0;
    virtual bool isAdapterActive(int card) = 0;
    virtual bool registerWindow(int card, uint32_t window, uint32_t& error) = 0;
    virtual bool unregisterWindow(int card, uint32_t& error) = 0;
    // reply holds replySize bytes on entry; on return a NUL-terminated text and its size.
    virtual bool executeCmd(int card, uint32_t& error, uint32_t flags, uint32_t timeout,
                            const char* command, char* reply, uint32_t& replySize) = 0;
    virtual bool getFile(int card, uint32_t& error, uint32_t timeout, const char* hostFile,
                         const char* command, char* reply, uint32_t& replySize) = 0;
    virtual bool putFile(int card, uint32_t& error, uint32_t timeout, const char* hostFile,
                         const char* command, char* reply, uint32_t& replySize) = 0;
    virtual bool reset(int card, uint32_t& error) = 0;
    // A queued asynchronous card message (VLMC_ERROR_BUFFER): its 0-based card index, text
    // (valid until released), length and type character.
    virtual bool getErrorBuffer(uint32_t handle, int& adapterIndex, const char*& text,
                                uint32_t& length, char& type) = 0;
    virtual bool releaseErrorBuffer(uint32_t handle) = 0;

    virtual bool setVin(int card, uint32_t& error, uint32_t value) = 0;
    virtual bool getVin(int card, uint32_t& error, uint32_t& value) = 0;
    virtual bool getVout(int card, uint32_t& error, uint32_t& value) = 0;
    virtual bool getDout(int card, uint32_t& error, uint32_t& value) = 0;
    virtual bool getDin(int card, uint32_t& error, uint32_t& value) = 0;
    virtual bool getMcDouble(int card, uint32_t& error, int index, double* value) = 0;
    virtual bool getMcInteger(int card, uint32_t& error, int index, int32_t* value) = 0;
    virtual bool setHostInteger(int card, uint32_t& error, int index, int32_t value) = 0;
    virtual bool getHostInteger(int card, uint32_t& error, int index, int32_t* value) = 0;
    virtual bool setHostDouble(int card, uint32_t& error, int index, double value) = 0;
    virtual bool getHostDouble(int card, uint32_t& error, int index, double* value) = 0;
    virtual bool getAxisData(int card, uint32_t& error, int axis, double* positionFeedback,
                             double* velocityFeedback, int16_t* status) = 0;
};

// No card installed: open succeeds with no cards, nothing is active, every card call fails
// with 0x800004 ("Device not installed").
class NoCardLibrary : public CardLibrary {
public:
    static constexpr uint32_t kNotInstalled = 0x800004;
    bool open(uint32_t&, uint32_t& error, uint32_t& count) override;
    bool close(uint32_t, uint32_t& error) override;
    bool isAdapterActive(int) override { return false; }
    bool registerWindow(int, uint32_t, uint32_t& error) override { return fail(error); }
    bool unregisterWindow(int, uint32_t& error) override { return fail(error); }
    bool executeCmd(int, uint32_t& error, uint32_t, uint32_t, const char*, char* reply,
                    uint32_t& replySize) override;
    bool getFile(int, uint32_t& error, uint32_t, const char*, const char*, char* reply,
                 uint32_t& replySize) override;
    bool putFile(int, uint32_t& error, uint32_t, const char*, const char*, char* reply,
                 uint32_t& replySize) override;
    bool reset(int, uint32_t& error) override { return fail(error); }
    bool getErrorBuffer(uint32_t, int&, const char*&, uint32_t&, char&) override { return false; }
    bool releaseErrorBuffer(uint32_t) override { return false; }
    bool setVin(int, uint32_t& error, uint32_t) override { return fail(error); }
    bool getVin(int, uint32_t& error, uint32_t&) override { return fail(error); }
    bool getVout(int, uint32_t& error, uint32_t&) override { return fail(error); }
    bool getDout(int, uint32_t& error, uint32_t&) override { return fail(error); }
    bool getDin(int, uint32_t& error, uint32_t&) override { return fail(error); }
    bool getMcDouble(int, uint32_t& error, int, double*) override { return fail(error); }
    bool getMcInteger(int, uint32_t& error, int, int32_t*) override { return fail(error); }
    bool setHostInteger(int, uint32_t& error, int, int32_t) override { return fail(error); }
    bool getHostInteger(int, uint32_t& error, int, int32_t*) override { return fail(error); }
    bool setHostDouble(int, uint32_t& error, int, double) override { return fail(error); }
    bool getHostDouble(int, uint32_t& error, int, double*) override { return fail(error); }
    bool getAxisData(int, uint32_t& error, int, double*, double*, int16_t*) override {
        return fail(error);
    }

private:
    static bool fail(uint32_t& error) {
        error = kNotInstalled;
        return false;
    }
};

// The card interface library (libvlmc32.so): each method is its export of the same name.
// Card numbers are 1-based; codes are the library's own, unchanged.
class VlmcCardLibrary : public CardLibrary {
public:
    bool open(uint32_t& control, uint32_t& error, uint32_t& count) override;
    bool close(uint32_t control, uint32_t& error) override;
    bool isAdapterActive(int card) override;
    bool registerWindow(int card, uint32_t window, uint32_t& error) override;
    bool unregisterWindow(int card, uint32_t& error) override;
    bool executeCmd(int card, uint32_t& error, uint32_t flags, uint32_t timeout, const char* command,
                    char* reply, uint32_t& replySize) override;
    bool getFile(int card, uint32_t& error, uint32_t timeout, const char* hostFile, const char* command,
                 char* reply, uint32_t& replySize) override;
    bool putFile(int card, uint32_t& error, uint32_t timeout, const char* hostFile, const char* command,
                 char* reply, uint32_t& replySize) override;
    bool reset(int card, uint32_t& error) override;
    bool getErrorBuffer(uint32_t handle, int& adapterIndex, const char*& text, uint32_t& length,
                        char& type) override;
    bool releaseErrorBuffer(uint32_t handle) override;
    bool setVin(int card, uint32_t& error, uint32_t value) override;
    bool getVin(int card, uint32_t& error, uint32_t& value) override;
    bool getVout(int card, uint32_t& error, uint32_t& value) override;
    bool getDout(int card, uint32_t& error, uint32_t& value) override;
    bool getDin(int card, uint32_t& error, uint32_t& value) override;
    bool getMcDouble(int card, uint32_t& error, int index, double* value) override;
    bool getMcInteger(int card, uint32_t& error, int index, int32_t* value) override;
    bool setHostInteger(int card, uint32_t& error, int index, int32_t value) override;
    bool getHostInteger(int card, uint32_t& error, int index, int32_t* value) override;
    bool setHostDouble(int card, uint32_t& error, int index, double value) override;
    bool getHostDouble(int card, uint32_t& error, int index, double* value) override;
    bool getAxisData(int card, uint32_t& error, int axis, double* positionFeedback,
                     double* velocityFeedback, int16_t* status) override;
};

// Installs the card library the device API uses from the next VQInitialize on; nullptr puts
// the default back. Returns the previous one. Call it while no context exists.
__attribute__((visibility("default"))) std::shared_ptr<CardLibrary>
setCardLibrary(std::shared_ptr<CardLibrary> library);

// The folder searched first for the product-table libraries ("VQVLTB32.DLL" ->
// libvqvltb32.so); by default the folder of libvqapi32.so. nullopt restores the default.
// Takes effect for libraries loaded afterwards.
__attribute__((visibility("default"))) void
setProductTableDirectory(std::optional<std::filesystem::path> dir);

} // namespace tunedeck::vqapi
