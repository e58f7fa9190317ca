// What the device API tests share: a temporary home with the registry store and IPINI.ini,
// message boxes answered by a script, and a small card library that plays a card's replies.
#pragma once

#include "vqapi32.h"
#include "vqapi/card_library.h"
#include "vqapi/ethernet_client.h"

#include "platform/dialogs.h"
#include "platform/registry.h"
#include "platform/shared_section.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vqtest {

namespace fs = std::filesystem;

// A card library that answers from a script, as a card with its driver would.
class PlayedCard : public tunedeck::vqapi::CardLibrary {
public:
    // A default Reply is a success with empty text. The error is used only when ok is false; on
    // success play reports 0 whatever is stored here.
    struct Reply {
        bool ok = true;
        uint32_t error = 0;
        std::string text;
    };
    // replySize is the buffer size the caller offered, recorded before play replaces it with the
    // reply length.
    struct Exchange {
        int card;
        std::string command;
        uint32_t timeout;
        uint32_t replySize;
    };

    // Cards that count as present. Calls that take a card number fail for others, apart from
    // isAdapterActive, which simply answers false.
    std::set<int> active{1};
    std::deque<Reply> replies;            // next replies; empty: "" and success
    std::vector<Exchange> exchanges;      // every command, file command included
    std::vector<std::string> hostFiles;   // host file of each file transfer
    std::vector<std::pair<int, uint32_t>> registered;
    std::vector<int> unregistered;
    int opens = 0, closes = 0, resets = 0;
    bool writeUnterminated = false;       // fill the whole reply buffer, no NUL
    // Called after the exchange is recorded but before the card is checked and a reply is taken,
    // so a test can queue the reply to this very command or make the card inactive from here.
    std::function<void(const std::string&)> onCommand; // runs before each reply

    // fast data
    std::map<int, double> hostDoubles;
    std::map<int, int32_t> hostIntegers;
    // The one word behind all four port getters, written by setVin or directly by a test.
    uint32_t vin = 0;

    // queued asynchronous messages: handle -> (card index, text, type)
    struct Buffer {
        int adapter;
        std::string text;
        char type;
        // Number of releases needed before the entry disappears.
        int refs;
    };
    std::map<uint32_t, Buffer> buffers;
    // Every handle passed to releaseErrorBuffer, in order, unknown ones included, so a test can
    // spot a release that should not have happened.
    std::vector<uint32_t> released;

    // Always succeeds, and the count follows the active set at the time of the call. The control
    // value is just a fixed nonzero number.
    bool open(uint32_t& control, uint32_t& error, uint32_t& count) override {
        ++opens;
        control = 0x1234;
        error = 0;
        count = static_cast<uint32_t>(active.size());
        return true;
    }
    bool close(uint32_t, uint32_t& error) override {
        ++closes;
        error = 0;
        return true;
    }
    bool isAdapterActive(int card) override { return active.count(card) > 0; }
    // Records the window so that tests can post card messages to it themselves. On success the
    // error is left as the caller passed it.
    bool registerWindow(int card, uint32_t window, uint32_t& error) override {
        if (!active.count(card)) return bad(error);
        registered.emplace_back(card, window);
        return true;
    }
    bool unregisterWindow(int card, uint32_t& error) override {
        if (!active.count(card)) return bad(error);
        unregistered.push_back(card);
        return true;
    }
    // The flags are not recorded, so a test cannot check them through exchanges.
    bool executeCmd(int card, uint32_t& error, uint32_t, uint32_t timeout, const char* command,
                    char* reply, uint32_t& replySize) override {
        return play(card, error, timeout, command, reply, replySize);
    }
    // The host file is noted before the card is checked, so the list includes transfers that then
    // fail. No file is read or written.
    bool getFile(int card, uint32_t& error, uint32_t timeout, const char* hostFile,
                 const char* command, char* reply, uint32_t& replySize) override {
        hostFiles.emplace_back(hostFile);
        return play(card, error, timeout, command, reply, replySize);
    }
    bool putFile(int card, uint32_t& error, uint32_t timeout, const char* hostFile,
                 const char* command, char* reply, uint32_t& replySize) override {
        hostFiles.emplace_back(hostFile);
        return play(card, error, timeout, command, reply, replySize);
    }
    // Counts successful resets only; one for an inactive card is not included.
    bool reset(int card, uint32_t& error) override {
        if (!active.count(card)) return bad(error);
        ++resets;
        return true;
    }
    // The text points into the string held in buffers, so it is valid only until the entry is
    // erased or its text changed.
    bool getErrorBuffer(uint32_t handle, int& adapter, const char*& text, uint32_t& length,
                        char& type) override {
        auto it = buffers.find(handle);
        if (it == buffers.end()) return false;
        adapter = it->second.adapter;
        text = it->second.text.c_str();
        length = static_cast<uint32_t>(it->second.text.size());
        type = it->second.type;
        return true;
    }
    // With refs at 1 the first release erases the entry, and a later getErrorBuffer for that
    // handle fails. With refs at 2 it survives the first release.
    bool releaseErrorBuffer(uint32_t handle) override {
        released.push_back(handle);
        auto it = buffers.find(handle);
        if (it == buffers.end()) return false;
        if (--it->second.refs <= 0) buffers.erase(it);
        return true;
    }
    bool setVin(int card, uint32_t& error, uint32_t value) override {
        if (!active.count(card)) return bad(error);
        vin = value;
        return true;
    }
    bool getVin(int card, uint32_t& error, uint32_t& value) override {
        if (!active.count(card)) return bad(error);
        value = vin;
        return true;
    }
    // The three other getters return the same word as getVin, so a test cannot tell from the value
    // which one was called.
    bool getVout(int card, uint32_t& error, uint32_t& value) override { return getVin(card, error, value); }
    bool getDout(int card, uint32_t& error, uint32_t& value) override { return getVin(card, error, value); }
    bool getDin(int card, uint32_t& error, uint32_t& value) override { return getVin(card, error, value); }
    // The answer depends on the index, so a mixed-up index shows in the result: index 3 gives 4.5.
    // The integer version gives 30 for it.
    bool getMcDouble(int card, uint32_t& error, int index, double* value) override {
        if (!check(card, error, index, 8, value)) return false;
        *value = index * 1.5;
        return true;
    }
    bool getMcInteger(int card, uint32_t& error, int index, int32_t* value) override {
        if (!check(card, error, index, 8, value)) return false;
        *value = index * 10;
        return true;
    }
    // The address of the local parameter is passed only to satisfy the null test in check; here
    // just the card and the index can fail.
    bool setHostInteger(int card, uint32_t& error, int index, int32_t value) override {
        if (!check(card, error, index, 8, &value)) return false;
        hostIntegers[index] = value;
        return true;
    }
    // Reading an index that was never set gives 0 and adds that entry to the map.
    bool getHostInteger(int card, uint32_t& error, int index, int32_t* value) override {
        if (!check(card, error, index, 8, value)) return false;
        *value = hostIntegers[index];
        return true;
    }
    bool setHostDouble(int card, uint32_t& error, int index, double value) override {
        if (!check(card, error, index, 8, &value)) return false;
        hostDoubles[index] = value;
        return true;
    }
    bool getHostDouble(int card, uint32_t& error, int index, double* value) override {
        if (!check(card, error, index, 8, value)) return false;
        *value = hostDoubles[index];
        return true;
    }
    // Axes run from 1 to 16, not 1 to 8 like the indexed values. The three outputs differ for one
    // axis, which exposes swapped pointers: axis 3 gives 3.25, -3 and 3.
    bool getAxisData(int card, uint32_t& error, int axis, double* p, double* v, int16_t* s) override {
        if (!check(card, error, axis, 16, p) || !v || !s) return false;
        *p = axis + 0.25;
        *v = -axis;
        *s = static_cast<int16_t>(axis);
        return true;
    }

private:
    // Returns false so that callers can set the error and leave in one statement.
    static bool bad(uint32_t& error) {
        error = 87;
        return false;
    }
    // The card is tested before the index and pointer, so an inactive card with a bad index
    // reports 87. Indexes are 1-based and max is included: with 8, both 0 and 9 are refused.
    template <class T>
    bool check(int card, uint32_t& error, int index, int max, T* p) {
        if (!active.count(card)) return bad(error);
        if (index < 1 || index > max || !p) {
            error = 0xE0800022;
            return false;
        }
        return true;
    }
    // Shared by commands and both file transfers. An inactive card fails before a reply is taken,
    // so the queue is kept for the next command.
    bool play(int card, uint32_t& error, uint32_t timeout, const char* command, char* reply,
              uint32_t& replySize) {
        // A null command is recorded as an empty string, because a std::string must not be built
        // from a null pointer.
        exchanges.push_back({card, command ? command : "", timeout, replySize});
        if (onCommand) onCommand(command ? command : "");
        if (!active.count(card)) return bad(error);
        Reply r;
        if (!replies.empty()) {
            r = replies.front();
            replies.pop_front();
        }
        // Only the text of the queued reply is ignored in this mode: the reply is still used up
        // and its ok and error still apply. replySize keeps the full buffer size.
        if (writeUnterminated) {
            std::memset(reply, 'x', replySize);
        } else if (replySize > 0) {
            // One byte is kept for the terminator, and the reported size includes it. With a
            // buffer of 5 and the text "ABCDEFGH", n is 4, the reply is "ABCD" and replySize stays
            // 5. The branch condition keeps replySize - 1 from wrapping at zero.
            size_t n = std::min<size_t>(r.text.size(), replySize - 1);
            std::memcpy(reply, r.text.data(), n);
            reply[n] = 0;
            replySize = static_cast<uint32_t>(n + 1);
        }
        error = r.ok ? 0 : r.error;
        return r.ok;
    }
};

// A temporary home: registry store pointing the install directory at it, IPINI.ini there,
// COM ports mapped to paths that do not exist, and Ethernet controllers kept in the library
// (no Ethernet control server is started; the Ethernet road's own tests put it back).
class TempHome {
public:
    TempHome() {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/vqapi-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("TUNEDECK_HOME", dir_.c_str(), 1);
        for (int n = 1; n <= 9; ++n)
            setenv(("TUNEDECK_COM" + std::to_string(n)).c_str(),
                   (dir_ / ("no-tty" + std::to_string(n))).c_str(), 1);
        // Comes after TUNEDECK_HOME is set, so that the value goes to the temporary store.
        tunedeck::registry::Registry().setString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorq\\API",
                                                 "Install Directory", dir_.string());
        writeIpIni("1000 5\n");
        tunedeck::vqapi::setEthernetClient(
            std::make_shared<tunedeck::vqapi::UnconnectedEthernetClient>());
        // The handler table shared between processes: a block of this test process's own
        // (children it forks share it), removed when the process ends.
        if (!std::getenv("TUNEDECK_VQAPI_HANDLER_TABLE")) {
            // Happens once per process: the next TempHome finds the variable set and skips the
            // block, so one exit handler is registered. A value set from outside is kept, and its
            // block is not removed here.
            setenv("TUNEDECK_VQAPI_HANDLER_TABLE", handlerTableName().c_str(), 1);
            // A plain function pointer is needed, so the lambda captures nothing and works the
            // name out again. In a forked child the process id differs, so the child's exit does
            // not name the parent's block.
            std::atexit([] { tunedeck::shm::Section::remove(handlerTableName()); });
        }
    }
    static std::string handlerTableName() { return "vqapi-test-" + std::to_string(::getpid()); }
    // The environment variables stay set; the next TempHome overwrites those for the home and the
    // ports. The error_code form keeps a failed removal from throwing out of the destructor.
    ~TempHome() {
        tunedeck::vqapi::setEthernetClient(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk when the call returns.
    void writeIpIni(const std::string& text) { std::ofstream(dir_ / "IPINI.ini") << text; }
    void removeIpIni() { fs::remove(dir_ / "IPINI.ini"); }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

// Initialised library with a played card (card 1 active).
class ApiTest : public ::testing::Test {
protected:
    // The scripted boxes and the played card must be in place before VQInitialize, which already
    // registers a window with the card. If the final assertion fails, GoogleTest skips the test
    // body but still runs TearDown.
    void SetUp() override {
        boxes = std::make_shared<tunedeck::dialogs::ScriptedProvider>();
        scoped = std::make_unique<tunedeck::dialogs::ScopedProvider>(boxes);
        card = std::make_shared<PlayedCard>();
        configureCard(*card);
        tunedeck::vqapi::setCardLibrary(card);
        ASSERT_EQ(VQInitialize(), 0u);
    }
    // Terminates the library while the played card and the box provider are still installed, so
    // calls and boxes during shutdown reach them. Clearing the table directory keeps one test's
    // override out of the next.
    void TearDown() override {
        VQTerminate();
        tunedeck::vqapi::setCardLibrary(nullptr);
        tunedeck::vqapi::setProductTableDirectory(std::nullopt);
        scoped.reset();
    }
    // Override to change the card, such as its active set, before the library first sees it.
    virtual void configureCard(PlayedCard&) {}

    VQHANDLE cardController(const char* name = "MC", int16_t cardNumber = 1) {
        return VQCreateController(VQ_PRODUCT_CONTROLLER, name, VQ_COMM_CARD, cardNumber, "");
    }

    // Collects handles until the iterator returns 0. An iterator that cannot be created gives an
    // empty list, the same result as no devices.
    std::vector<VQHANDLE> walk(int kind, VQHANDLE parent = 0) {
        std::vector<VQHANDLE> out;
        VQITERATOR it = VQCreateDeviceIterator(kind, parent);
        if (!it) return out;
        while (VQHANDLE d = VQGetNextDevice(it)) out.push_back(d);
        VQDestroyDeviceIterator(it);
        return out;
    }

    // The buffer starts zeroed, so the result is an empty string if the call writes nothing; the
    // return code is not checked.
    std::string name(VQHANDLE d) {
        char buf[256] = {};
        VQGetDeviceName(d, buf, sizeof buf);
        return buf;
    }

    // Declared first, so the environment and files exist before SetUp runs, and the directory is
    // removed after the other members are destroyed.
    TempHome home;
    std::shared_ptr<tunedeck::dialogs::ScriptedProvider> boxes;
    std::unique_ptr<tunedeck::dialogs::ScopedProvider> scoped;
    std::shared_ptr<PlayedCard> card;
};

} // namespace vqtest
