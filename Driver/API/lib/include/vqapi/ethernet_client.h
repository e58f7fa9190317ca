// The Ethernet control server client as the device API routes to it.
//
// The device API hands Ethernet controllers (comm types 1 and 5) to this interface. The
// default is the client of the Ethernet control server (makeServerEthernetClient(), where
// the library is built with the server's client); UnconnectedEthernetClient stands in
// without it, and tests that need no server install it: it numbers created controllers
// locally (so the device model and device tables work) and answers every controller
// exchange with "Not implemented" (0x80001E).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tunedeck::vqapi {

class EthernetClient {
public:
    virtual ~EthernetClient() = default;
    // The controller at the server: its index there and its address text. false with the
    // server's error code on refusal.
    virtual bool createController(const std::string& ip, const std::string& name,
                                  const std::string& serial, int dip, int32_t& serverIndex,
                                  std::string& address, uint32_t& error) = 0;
    virtual void destroyController(int32_t serverIndex) = 0;
    // reply holds length + 1 bytes.
    virtual uint32_t executeCmdResponse(int32_t serverIndex, const char* command, char* reply,
                                        int32_t length) = 0;
    virtual uint32_t retrieveFile(int32_t serverIndex, const char* command, const char* hostPath,
                                  char* reply, int32_t length) = 0;
    virtual uint32_t sendFile(int32_t serverIndex, const char* command, const char* hostPath,
                              char* reply, int32_t length) = 0;
    virtual uint32_t reconnectController(int32_t serverIndex) = 0;
    virtual uint32_t refreshDevices() = 0;
    virtual uint32_t getNumDevices(int16_t& count) = 0;
    virtual uint32_t getDeviceInformation(char (*names)[20], char (*addresses)[20],
                                          char (*serials)[10], int16_t* dips, int32_t count) = 0;
    // The server's text for id into buffer (at most length characters and a NUL).
    virtual bool errorMessage(uint32_t id, char* buffer, int32_t length) = 0;
    // Why the server could not be reached at the last attempt (the text of the box that
    // said so); empty once it was reached.
    virtual std::string failureText() const { return {}; }
    // VQTerminate: lets the server go (the next Ethernet use connects anew).
    virtual void release() {}
};

class UnconnectedEthernetClient : public EthernetClient {
public:
    static constexpr uint32_t kNotImplemented = 0x80001E;
    bool createController(const std::string& ip, const std::string& name, const std::string& serial,
                          int dip, int32_t& serverIndex, std::string& address,
                          uint32_t& error) override;
    void destroyController(int32_t) override {}
    uint32_t executeCmdResponse(int32_t, const char*, char* reply, int32_t) override;
    uint32_t retrieveFile(int32_t, const char*, const char*, char* reply, int32_t) override;
    uint32_t sendFile(int32_t, const char*, const char*, char* reply, int32_t) override;
    uint32_t reconnectController(int32_t) override { return kNotImplemented; }
    uint32_t refreshDevices() override { return kNotImplemented; }
    uint32_t getNumDevices(int16_t&) override { return kNotImplemented; }
    uint32_t getDeviceInformation(char (*)[20], char (*)[20], char (*)[10], int16_t*,
                                  int32_t) override {
        return kNotImplemented;
    }
    bool errorMessage(uint32_t, char*, int32_t) override { return false; }

private:
    int32_t next_ = 0;
};

// The client of the Ethernet control server (vqtcpip): one connection per process, made on
// the first Ethernet use, which starts the server from its registration (the
// LocalServer32 entry that "vqtcpip -RegServer" writes) and runs one discovery. Calls wait
// while processing the calling thread's window messages; the server's asynchronous
// controller messages are delivered on the thread of the first use. Null where the library
// is built without the server's client.
__attribute__((visibility("default"))) std::shared_ptr<EthernetClient> makeServerEthernetClient();

// Outgoing calls that wait longer than this (on platform/clock) show the busy message
// "TCP/IP Communication"; Retry waits on and asks again after the same time.
inline constexpr int kBusyMessageWaitMs = 30000;

// Installs the client used for Ethernet controllers; nullptr puts the default back.
__attribute__((visibility("default"))) std::shared_ptr<EthernetClient>
setEthernetClient(std::shared_ptr<EthernetClient> client);

} // namespace tunedeck::vqapi
