// The device table file (*.TBL): a 32-byte header and one fixed-size record per device,
// controllers first, then groups, then axes. Version 2 is written; versions 1 and 2 are read.
#include "internal.h"

#include "platform/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tunedeck::vqapi {

namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kRecordV1 = 302;
constexpr size_t kRecordV2 = 332;

// Record offsets.
constexpr size_t oId = 8, oClass = 12, oType = 16, oComm = 20, oName = 24, oKind = 284;
constexpr size_t oPort = 284, oComNumber = 289, oBaud = 290, oDataBits = 292, oParity = 294,
                 oStopBits = 296;
constexpr size_t oAxisController = 284, oAxisGroup = 288;
constexpr size_t oGroupController = 284;
constexpr size_t oCardOrServer = 292, oDescriptor = 300;

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

std::string getText(const uint8_t* p, size_t width, size_t maxChars) {
    size_t n = 0;
    while (n < width && n < maxChars && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

uint32_t idOf(const Context& ctx, uint32_t handle) {
    auto d = findDevice(ctx, handle);
    return d ? d->id : 0;
}

// Windows line-setting codes (parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0 one,
// 2 two) as the serial layer's settings.
bool lineSettings(uint16_t baud, uint16_t dataBits, uint16_t parity, uint16_t stopBits,
                  serial::LineSettings& out) {
    static const serial::Parity parities[] = {serial::Parity::None, serial::Parity::Odd,
                                              serial::Parity::Even, serial::Parity::Mark,
                                              serial::Parity::Space};
    // Stop bits: 0 one, 2 two. A line has no one and a half stop bits here, and the
    // configuration program stores its count of one stop bit as 1: both read as one.
    if (parity > 4 || stopBits > 2) return false;
    out.baud = baud;
    out.dataBits = dataBits;
    out.parity = parities[parity];
    out.stopBits = stopBits == 2 ? 2 : 1;
    return true;
}

std::shared_ptr<Device> findById(Context& ctx, const std::vector<uint32_t>& list, uint32_t id) {
    for (uint32_t h : list)
        if (auto d = findDevice(ctx, h); d && d->id == id) return d;
    return nullptr;
}

// One record of the file as read.
struct Record {
    uint32_t id, cls, type, comm;
    std::string name;
    const uint8_t* kind;
};

class Reader {
public:
    explicit Reader(Context& ctx) : ctx_(ctx) {}

    uint32_t apply(const Record& r, size_t recordSize) {
        if (r.cls == VQ_CLASS_AXIS && (r.comm == VQ_COMM_SERIAL || r.comm == VQ_COMM_SERIAL_MULTI))
            return serialAxis(r);
        if (r.cls == VQ_CLASS_AXIS && r.comm == VQ_COMM_SERCOS) return sercosAxis(r);
        if (r.cls == VQ_CLASS_GROUP) return group(r);
        if (r.cls == VQ_CLASS_CONTROLLER) return controller(r, recordSize);
        return VQ_ERROR_READ_FILE;
    }

    // Takes back every device this reading made, newest first.
    void rollBack() {
        for (auto it = created_.rbegin(); it != created_.rend(); ++it)
            if (findDevice(ctx_, *it)) destroyDevice(ctx_, *it);
        created_.clear();
    }

private:
    void made(uint32_t h, uint32_t id) {
        if (auto d = findDevice(ctx_, h)) d->id = id;
        if (std::find(created_.begin(), created_.end(), h) == created_.end()) created_.push_back(h);
    }

    uint32_t serialAxis(const Record& r) {
        const uint8_t* k = r.kind;
        std::string port = getText(k + (oPort - oKind), 5, 4);
        // The name field holds "COM" and one digit; a port above 9 is whole in the number byte.
        if (const uint8_t number = k[oComNumber - oKind]; number >= 10) port = "COM" + std::to_string(number);
        uint32_t h = VQCreateSerialAxisEx(static_cast<int32_t>(r.type), r.name.c_str(),
                                          static_cast<int32_t>(r.comm), port.c_str());
        if (!h) return VQ_ERROR_READ_FILE;
        made(h, r.id);
        const uint16_t baud = get16(k + (oBaud - oKind)), data = get16(k + (oDataBits - oKind)),
                       parity = get16(k + (oParity - oKind)), stop = get16(k + (oStopBits - oKind));
        uint32_t e = VQDeviceSetCommProperties(h, static_cast<int16_t>(baud), static_cast<int16_t>(data),
                                               static_cast<int16_t>(parity), static_cast<int16_t>(stop));
        if (e) return e;
        // The stored line settings are put on the port, not only into the record; a table
        // written before any settings were made (baud 0) keeps the port's 9600,N,8,1.
        if (baud != 0) {
            auto d = findDevice(ctx_, h);
            serial::LineSettings s;
            if (!d || !d->line || !d->line->port.isOpen() ||
                !lineSettings(baud, data, parity, stop, s))
                return VQ_ERROR_READ_FILE;
            try {
                d->line->port.setLine(s);
            } catch (const std::exception&) {
                return VQ_ERROR_READ_FILE;
            }
        }
        return 0;
    }

    uint32_t sercosAxis(const Record& r) {
        auto c = findById(ctx_, ctx_.controllers, get32(r.kind + (oAxisController - oKind)));
        if (!c) return VQ_ERROR_READ_FILE;
        uint32_t h = VQCreateSercosAxis(static_cast<int32_t>(r.type), r.name.c_str(), c->handle);
        if (!h) return VQ_ERROR_READ_FILE;
        made(h, r.id);
        const uint32_t groupId = get32(r.kind + (oAxisGroup - oKind));
        if (groupId != 0) {
            auto g = findById(ctx_, ctx_.groups, groupId);
            if (!g) return VQ_ERROR_READ_FILE;
            if (uint32_t e = VQAddAxisToGroup(g->handle, h)) return e;
        }
        return 0;
    }

    uint32_t group(const Record& r) {
        auto c = findById(ctx_, ctx_.controllers, get32(r.kind + (oGroupController - oKind)));
        if (!c) return VQ_ERROR_READ_FILE;
        uint32_t h = VQCreateControllerGroup(r.name.c_str(), c->handle);
        if (!h) return VQ_ERROR_READ_FILE;
        made(h, r.id);
        return 0;
    }

    uint32_t controller(const Record& r, size_t recordSize) {
        std::string descriptor;
        if (recordSize >= kRecordV2) descriptor = getText(r.kind + (oDescriptor - oKind), 32, 32);
        uint32_t h = 0;
        switch (r.comm) {
        case VQ_COMM_CARD:
            h = VQCreateController(static_cast<int32_t>(r.type), r.name.c_str(), VQ_COMM_CARD,
                                   static_cast<int16_t>(get16(r.kind + (oCardOrServer - oKind))),
                                   descriptor.c_str());
            break;
        case VQ_COMM_SERIAL: // an Ethernet controller not handed its descriptor by the server
        case VQ_COMM_ETHERNET:
            h = VQCreateController(static_cast<int32_t>(r.type), r.name.c_str(),
                                   static_cast<int32_t>(r.comm), 0, descriptor.c_str());
            break;
        default:
            return VQ_ERROR_READ_FILE;
        }
        if (!h) return VQ_ERROR_READ_FILE;
        made(h, r.id);
        return 0;
    }

    Context& ctx_;
    std::vector<uint32_t> created_;
};

// Writes every device of the context to `path`; on a failure `why` is the system's reason.
VQApiErrorCode writeDeviceFile(Context* ctx, const char* path, std::error_code& why) {
    // The table is written beside the file and renamed into place once whole, so a writer
    // that fails or is killed leaves the user's previous table as it was.
    tunedeck::files::AtomicWriter f;
    if ((why = f.open(path))) return VQ_ERROR_OPEN_FILE;
    uint8_t header[kHeaderSize] = {};
    put32(header, 2);
    if ((why = f.write({reinterpret_cast<const char*>(header), kHeaderSize}))) return VQ_ERROR_WRITE_FILE;

    // Ids first, so that groups and axes can name their controllers and groups.
    uint32_t n = 1;
    std::vector<std::shared_ptr<Device>> order;
    for (auto list : {&ctx->controllers, &ctx->groups, &ctx->axes})
        for (uint32_t h : *list) {
            auto d = findDevice(*ctx, h);
            if (!d || (list == &ctx->axes && d->productClass != VQ_CLASS_AXIS)) continue;
            d->id = n++;
            order.push_back(d);
        }

    for (const auto& d : order) {
        uint8_t rec[kRecordV2] = {};
        put32(rec + oId, d->id);
        put32(rec + oClass, static_cast<uint32_t>(d->productClass));
        put32(rec + oType, static_cast<uint32_t>(d->productType));
        put32(rec + oComm, static_cast<uint32_t>(d->commType));
        std::memcpy(rec + oName, d->name.data(), std::min(d->name.size(), kMaxName));
        if (d->productClass == VQ_CLASS_AXIS && d->commType == VQ_COMM_SERCOS) {
            put32(rec + oAxisController, idOf(*ctx, d->controller));
            put32(rec + oAxisGroup, d->group ? idOf(*ctx, d->group) : 0);
        } else if (d->productClass == VQ_CLASS_AXIS) {
            std::memcpy(rec + oPort, d->port.data(), std::min<size_t>(d->port.size(), 4));
            rec[oComNumber] = d->comNumber;
            put16(rec + oBaud, d->baud);
            put16(rec + oDataBits, d->dataBits);
            put16(rec + oParity, d->parity);
            put16(rec + oStopBits, d->stopBits);
        } else if (d->productClass == VQ_CLASS_GROUP) {
            put32(rec + oGroupController, idOf(*ctx, d->controller));
        } else if (d->productClass == VQ_CLASS_CONTROLLER) {
            if (d->commType == VQ_COMM_CARD)
                put32(rec + oCardOrServer, static_cast<uint16_t>(d->cardNumber));
            else if (d->commType == VQ_COMM_SERIAL || d->commType == VQ_COMM_ETHERNET) {
                put32(rec + oCardOrServer, static_cast<uint32_t>(d->serverIndex));
                std::memcpy(rec + oDescriptor, d->descriptor.data(),
                            std::min(d->descriptor.size(), kDescriptorSize));
            }
        }
        if ((why = f.write({reinterpret_cast<const char*>(rec), kRecordV2}))) return VQ_ERROR_WRITE_FILE;
    }
    if ((why = f.commit())) return VQ_ERROR_WRITE_FILE;
    return VQ_SUCCESS;
}

} // namespace

} // namespace tunedeck::vqapi

using namespace tunedeck::vqapi;

extern "C" {

VQApiErrorCode VQWriteDeviceFile(const char* path) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!path) return VQ_ERROR_OPEN_FILE;
    std::error_code why;
    const VQApiErrorCode result = writeDeviceFile(ctx.get(), path, why);
    // Set once the temporary file is gone, so that nothing after the failing call changes it.
    if (result != VQ_SUCCESS && why) errno = why.value();
    return result;
}

VQApiErrorCode VQReadDeviceFile(const char* path) {
    auto ctx = currentContext();
    if (!ctx) return VQ_ERROR_NO_CONTEXT;
    if (!path) return VQ_ERROR_FIND_FILE;
    if (!ctx->controllers.empty() || !ctx->axes.empty()) return VQ_ERROR_CONFIG_EXISTS;
    File f(std::fopen(path, "rb"));
    if (!f) return VQ_ERROR_OPEN_FILE;

    uint8_t header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, f.get()) != kHeaderSize) return VQ_ERROR_READ_FILE;
    const uint32_t version = get32(header);
    size_t recordSize;
    if (version == 1)
        recordSize = kRecordV1;
    else if (version == 2)
        recordSize = kRecordV2;
    else
        return VQ_ERROR_READ_FILE;

    // A failed reading leaves the device list as it found it.
    Reader reader(*ctx);
    uint8_t rec[kRecordV2];
    for (;;) {
        size_t got = std::fread(rec, 1, recordSize, f.get());
        if (got == 0) {
            if (std::ferror(f.get())) {
                reader.rollBack();
                return VQ_ERROR_READ_FILE;
            }
            break;
        }
        if (got < recordSize) { // the file ends inside a record: it was cut short
            reader.rollBack();
            return VQ_ERROR_READ_FILE;
        }
        Record r{get32(rec + oId), get32(rec + oClass), get32(rec + oType), get32(rec + oComm),
                 getText(rec + oName, kNameSize, kMaxName), rec + oKind};
        if (uint32_t e = reader.apply(r, recordSize)) {
            reader.rollBack();
            return e;
        }
    }
    return VQ_SUCCESS;
}

} // extern "C"
