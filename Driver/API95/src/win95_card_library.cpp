// The Windows 95 build's card library: the device API's card calls made as the Windows 95
// card library's entry points. Its results are passed on unchanged; the process argument is
// the context's owner-process word, always 0.
#include "internal.h"

#include "vqzntc32.h"

#include <atomic>
#include <cstring>

namespace tunedeck::vqapi {

namespace {

constexpr uint32_t kProcess = 0;

class Win95CardLibrary final : public CardLibrary {
public:
    // Nothing to open: the Windows 95 card library opens the cards itself, and it does not
    // tell which are there.
    bool open(uint32_t& control, uint32_t& error, uint32_t& count) override {
        control = 0;
        error = 0;
        count = 0;
        return true;
    }
    bool close(uint32_t, uint32_t& error) override {
        error = 0;
        return true;
    }
    bool isAdapterActive(int) override { return false; }

    // One registration of the window serves every card; the card argument is not used.
    bool registerWindow(int, uint32_t window, uint32_t& error) override {
        window_.store(window);
        return done(error, VQI32ZentaRegister(kProcess, window));
    }
    bool unregisterWindow(int, uint32_t& error) override {
        return done(error, VQI32ZentaUnregister(kProcess, window_.exchange(0)));
    }

    bool executeCmd(int card, uint32_t& error, uint32_t, uint32_t timeout, const char* command,
                    char* reply, uint32_t& replySize) override {
        if (!reply || replySize == 0) return done(error, VQ_ERROR_PARAMETER);
        const uint32_t r = VQI32ZentaExecuteCmd(cardWord(card), kProcess, window_.load(),
                                                VQZ_MODE_COMMAND, timeout, command, reply, replySize);
        replySize = static_cast<uint32_t>(strnlen(reply, replySize));
        return done(error, r);
    }
    bool getFile(int card, uint32_t& error, uint32_t timeout, const char* hostFile,
                 const char* command, char* reply, uint32_t& replySize) override {
        return transfer(VQZ_MODE_GET_FILE, card, error, timeout, hostFile, command, reply, replySize);
    }
    bool putFile(int card, uint32_t& error, uint32_t timeout, const char* hostFile,
                 const char* command, char* reply, uint32_t& replySize) override {
        return transfer(VQZ_MODE_PUT_FILE, card, error, timeout, hostFile, command, reply, replySize);
    }
    // The Windows 95 card library has no protocol reset.
    bool reset(int, uint32_t& error) override { return done(error, VQ_ERROR_NOT_IMPLEMENTED); }

    // Card messages are read by the hidden window through the card library's own calls.
    bool getErrorBuffer(uint32_t, int&, const char*&, uint32_t&, char&) override { return false; }
    bool releaseErrorBuffer(uint32_t handle) override {
        return VQI32ZentaReleaseErrorBuffer(handle) == 0;
    }

    bool setVin(int card, uint32_t& error, uint32_t value) override {
        return done(error, VQI32ZentaSetSwin(cardWord(card), kProcess, value));
    }
    bool getVin(int card, uint32_t& error, uint32_t& value) override {
        return done(error, VQI32ZentaGetSwin(cardWord(card), kProcess, &value));
    }
    bool getVout(int card, uint32_t& error, uint32_t& value) override {
        return done(error, VQI32ZentaGetSwout(cardWord(card), kProcess, &value));
    }
    // One call gives both digital words; each export keeps its own.
    bool getDin(int card, uint32_t& error, uint32_t& value) override {
        uint32_t word = 0, inputs = 0, outputs = 0;
        const uint32_t r = VQI32ZentaGetFastOutputs(cardWord(card), kProcess, &word, &inputs, &outputs);
        if (r == 0) value = inputs;
        return done(error, r);
    }
    bool getDout(int card, uint32_t& error, uint32_t& value) override {
        uint32_t word = 0, inputs = 0, outputs = 0;
        const uint32_t r = VQI32ZentaGetFastOutputs(cardWord(card), kProcess, &word, &inputs, &outputs);
        if (r == 0) value = outputs;
        return done(error, r);
    }
    bool getMcDouble(int card, uint32_t& error, int index, double* value) override {
        return done(error, VQI32ZentaGetMCDouble(cardWord(card), kProcess, index, value));
    }
    bool getMcInteger(int card, uint32_t& error, int index, int32_t* value) override {
        return done(error, VQI32ZentaGetMCInt(cardWord(card), kProcess, index, value));
    }
    bool setHostInteger(int card, uint32_t& error, int index, int32_t value) override {
        return done(error, VQI32ZentaSetHostInt(cardWord(card), kProcess, index, value));
    }
    bool getHostInteger(int card, uint32_t& error, int index, int32_t* value) override {
        return done(error, VQI32ZentaGetHostInt(cardWord(card), kProcess, index, value));
    }
    bool setHostDouble(int card, uint32_t& error, int index, double value) override {
        return done(error, VQI32ZentaSetHostDouble(cardWord(card), kProcess, index, value));
    }
    bool getHostDouble(int card, uint32_t& error, int index, double* value) override {
        return done(error, VQI32ZentaGetHostDouble(cardWord(card), kProcess, index, value));
    }
    bool getAxisData(int card, uint32_t& error, int axis, double* positionFeedback,
                     double* velocityFeedback, int16_t* status) override {
        return done(error, VQI32ZentaGetAxisFastData(cardWord(card), kProcess, axis, positionFeedback,
                                                     velocityFeedback, status));
    }

private:
    static int16_t cardWord(int card) { return static_cast<int16_t>(card); }
    static bool done(uint32_t& error, uint32_t result) {
        error = result;
        return result == 0;
    }

    // The card library takes the host file's path in a buffer of its own size, which also
    // receives the reply. A path that does not fit is refused rather than cut or overrun.
    bool transfer(uint32_t mode, int card, uint32_t& error, uint32_t timeout, const char* hostFile,
                  const char* command, char* reply, uint32_t& replySize) {
        char buffer[VQZ_FILE_BUFFER_SIZE] = {};
        const size_t n = hostFile ? std::strlen(hostFile) : 0;
        uint32_t r = VQ_ERROR_BUFFER_TOO_SMALL;
        if (n < sizeof buffer) {
            std::memcpy(buffer, hostFile, n);
            r = VQI32ZentaExecuteCmd(cardWord(card), kProcess, window_.load(), mode, timeout, command,
                                     buffer, sizeof buffer);
        } else {
            buffer[0] = 0;
        }
        if (reply && replySize > 0) {
            copyBounded(reply, replySize, std::string_view(buffer, strnlen(buffer, sizeof buffer)));
            replySize = static_cast<uint32_t>(std::strlen(reply));
        }
        return done(error, r);
    }

    std::atomic<uint32_t> window_{0};
};

} // namespace

std::shared_ptr<CardLibrary> makeWin95CardLibrary() { return std::make_shared<Win95CardLibrary>(); }

} // namespace tunedeck::vqapi
