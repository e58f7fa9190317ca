// Arbitrary control-connection bytes through the reply reader, the size reader and the
// passive replies' port readers. The
// first byte chooses the size of the pieces the rest arrives in. Besides not crashing: the
// replies read are the stream's bytes in order, each a well-formed reply, and the same
// whatever the pieces.
#include "updater/ftpget.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace tunedeck::updater;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Outcome {
    std::vector<FtpReplyReader::Reply> replies;
    bool malformed = false;
    std::string pending;
};

Outcome read(std::string_view stream, std::size_t piece) {
    Outcome o;
    FtpReplyReader r;
    for (std::size_t off = 0; off < stream.size(); off += piece) {
        r.feed(stream.substr(off, piece));
        while (auto reply = r.next()) o.replies.push_back(std::move(*reply));
    }
    o.malformed = r.malformed();
    o.pending = r.pending();
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] % 16 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    Outcome whole = read(stream, stream.size() + 1);
    Outcome pieces = read(stream, piece);
    check(whole.malformed == pieces.malformed);
    check(whole.replies.size() == pieces.replies.size());

    std::string joined;
    for (std::size_t i = 0; i < whole.replies.size(); ++i) {
        const auto& r = whole.replies[i];
        check(r.code >= 100 && r.code <= 599);
        check(r.text == pieces.replies[i].text && r.code == pieces.replies[i].code);
        check(!r.text.empty() && r.text.back() == '\n');
        check(r.text.size() <= FtpReplyReader::kMaxReply);
        check(r.text.compare(0, 3, std::to_string(r.code)) == 0);
        if (auto s = announcedSize(r.text)) check(*s >= 0);
        if (auto p = extendedPassivePort(r.text)) check(*p > 0);
        if (auto p = passivePort(r.text)) check(*p > 0);
        joined += r.text;
    }
    if (!whole.malformed) check(joined + whole.pending == stream);
    if (auto s = announcedSize(stream)) check(*s >= 0);
    return 0;
}
